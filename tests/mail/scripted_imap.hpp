#pragma once
// A scripted IMAP server over TLS for the protocol tests: on each connection in turn it greets,
// then answers each command line it reads with the next reply of that connection's script and
// records the lines; then it ends that connection as told.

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

struct ImapConnectionScript {
    std::string greeting;
    std::vector<ImapReply> replies;
    PeerEnd end = PeerEnd::CloseClean;
};

class ScriptedImap {
public:
    ScriptedImap(std::string greeting, std::vector<ImapReply> replies, PeerEnd end = PeerEnd::CloseClean)
        : ScriptedImap(std::vector<ImapConnectionScript>{{std::move(greeting), std::move(replies), end}}) {}
    // One script per connection, in the order the client connects; a further connection is refused.
    explicit ScriptedImap(std::vector<ImapConnectionScript> connections)
        : m_server(scripts(std::move(connections))) {}

    // Short enough that a client waiting by mistake fails the test, not the whole run.
    std::expected<ImapSession, std::string>
    connect(std::chrono::milliseconds read_timeout = std::chrono::seconds(5)) {
        return ImapSession::connect("localhost", m_server.port(), read_timeout);
    }
    std::uint16_t port() const { return m_server.port(); }
    // The command lines the server read, over all connections; waits for the scripts to end
    // (drop the session first when a script waits for the close).
    const std::vector<std::string>& commands() {
        m_server.join();
        return m_commands;
    }

private:
    std::vector<TlsTestServer::Script> scripts(std::vector<ImapConnectionScript> connections) {
        std::vector<TlsTestServer::Script> result;
        for (auto& connection : connections)
            result.push_back([this, connection = std::move(connection)](TlsPeer& peer) {
                peer.send(connection.greeting);
                for (const auto& reply : connection.replies) {
                    auto line = peer.read_line();
                    if (!line) return;
                    m_commands.push_back(*line);
                    reply(peer);
                }
                if (connection.end == PeerEnd::CloseAbrupt) peer.close_abrupt();
                if (connection.end == PeerEnd::WaitForClose) peer.wait_for_close();
            });
        return result;
    }

    std::vector<std::string> m_commands; // before m_server: its thread writes here
    TlsTestServer m_server;
};
