#pragma once
// The one channel type of all jobs: unbounded FIFO, a single move-only sender, sending never
// blocks, a send to a dropped receiver fails quietly, and the receiver sees the end once the
// sender is gone and every event has been taken. A receiver that does not block (the window's
// frame loop) can have the sending thread wake it for each event.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>


// Called on the sending thread after each event is queued; it must be safe to call from any thread.
using ChannelWaker = std::function<void()>;

namespace detail {
template <class T> struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    ChannelWaker waker;
    bool sender_gone = false;
    bool receiver_gone = false;
};
} // namespace detail

template <class T> class Receiver;

template <class T> class Sender {
public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { close(); }

    // False once the receiver is gone; workers ignore that.
    bool send(T value) const {
        if (!m_state) return false;
        ChannelWaker waker;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->receiver_gone) return false;
            m_state->queue.push_back(std::move(value));
            waker = m_state->waker;
        }
        m_state->ready.notify_one();
        // Outside the lock: the waker may take locks of its own.
        if (waker) waker();
        return true;
    }

    // True once the receiver is gone: nobody waits any more for what the job would send.
    bool receiver_gone() const {
        if (!m_state) return true;
        std::lock_guard lock(m_state->mutex);
        return m_state->receiver_gone;
    }

private:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
    void close() {
        if (!m_state) return;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->sender_gone = true;
        }
        m_state->ready.notify_all();
        m_state.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> m_state;
    template <class U> friend std::pair<Sender<U>, Receiver<U>> make_channel();
};

template <class T> class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Never blocks: the next event, or nullopt when none is waiting (the window's frame loop).
    std::optional<T> try_recv() {
        std::lock_guard lock(m_state->mutex);
        return pop_locked();
    }
    // Blocks for the next event; nullopt once the sender is gone and the queue is drained.
    std::optional<T> recv() {
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait(lock, [&] { return !m_state->queue.empty() || m_state->sender_gone; });
        return pop_locked();
    }
    // Like recv, but gives up after the time-out (nullopt then too; see is_closed).
    template <class Rep, class Period> std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait_for(lock, timeout,
                                [&] { return !m_state->queue.empty() || m_state->sender_gone; });
        return pop_locked();
    }
    // Every later send calls the waker; events already waiting call it once now, so none of
    // them waits unseen for the receiver's next look. An empty waker turns waking off.
    void set_waker(ChannelWaker waker) {
        bool waiting = false;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->waker = waker;
            waiting = !m_state->queue.empty();
        }
        if (waiting && waker) waker();
    }
    bool has_waker() {
        std::lock_guard lock(m_state->mutex);
        return static_cast<bool>(m_state->waker);
    }
    // True once the sender is gone and nothing is left to take.
    bool is_closed() {
        std::lock_guard lock(m_state->mutex);
        return m_state->sender_gone && m_state->queue.empty();
    }

private:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
    std::optional<T> pop_locked() {
        if (m_state->queue.empty()) return std::nullopt;
        T value = std::move(m_state->queue.front());
        m_state->queue.pop_front();
        return value;
    }
    void close() {
        if (!m_state) return;
        std::lock_guard lock(m_state->mutex);
        m_state->receiver_gone = true;
        m_state->queue.clear();
        m_state->waker = nullptr;
    }
    std::shared_ptr<detail::ChannelState<T>> m_state;
    template <class U> friend std::pair<Sender<U>, Receiver<U>> make_channel();
};

template <class T> std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

