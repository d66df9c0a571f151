#pragma once
// A scripted IMAP server over TLS for the protocol tests: it greets, then answers each command
// line it reads with the next reply in turn and records the lines; then it ends as told.

#include "mail/imap_session.hpp"
#include "support/tls_test_server.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using ImapReply = std::function<void(TlsPeer&)>;
inline ImapReply say(std::string text) {
    return [text = std::move(text)](TlsPeer& peer) { peer.send(text); };
}

enum class PeerEnd { CloseClean, CloseAbrupt, WaitForClose };

class ScriptedImap {
public:
    ScriptedImap(std::string greeting, std::vector<ImapReply> replies, PeerEnd end = PeerEnd::CloseClean)
        : m_server([this, greeting = std::move(greeting), replies = std::move(replies), end](TlsPeer& peer) {
              peer.send(greeting);
              for (const auto& reply : replies) {
                  auto line = peer.read_line();
                  if (!line) return;
                  m_commands.push_back(*line);
                  reply(peer);
              }
              if (end == PeerEnd::CloseAbrupt) peer.close_abrupt();
              if (end == PeerEnd::WaitForClose) peer.wait_for_close();
          }) {}

    // Short enough that a client waiting by mistake fails the test, not the whole run.
    std::expected<ImapSession, std::string>
    connect(std::chrono::milliseconds read_timeout = std::chrono::seconds(5)) {
        return ImapSession::connect("localhost", m_server.port(), read_timeout);
    }
    std::uint16_t port() const { return m_server.port(); }
    // The command lines the server read; waits for the script to end (drop the session first
    // when the script waits for the close).
    const std::vector<std::string>& commands() {
        m_server.join();
        return m_commands;
    }

private:
    std::vector<std::string> m_commands; // before m_server: its thread writes here
    TlsTestServer m_server;
};
