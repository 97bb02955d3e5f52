#pragma once

// Runs requests through the server's own routes without sockets: the library's request
// processing fed from memory, over a data folder in a temporary directory with one seeded
// account (one article, one work) signed in. Only the server's sources are linked.

#include "accounts.h"
#include "config.h"
#include "context.h"
#include "http_util.h"
#include "routes.h"
#include "seed.h"
#include "sessions.h"

#include <httplib.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

// Password hashes are made at libsodium's least cost here: at the usual cost one sign-up takes
// a fifth of a second under the sanitizers, and inputs that reach it would slow the whole run
// to a crawl. Only the cost changes; the hashes are checked as always.
extern "C" int crypto_pwhash_str(char out[crypto_pwhash_STRBYTES], const char* const passwd,
                                 unsigned long long passwdlen, unsigned long long, size_t) {
    return crypto_pwhash_argon2id_str(out, passwd, passwdlen, crypto_pwhash_argon2id_OPSLIMIT_MIN,
                                      crypto_pwhash_argon2id_MEMLIMIT_MIN);
}

namespace fuzzharness {

namespace fs = std::filesystem;
namespace server = sorvel::server;

class MemoryServer : public httplib::Server {
public:
    // Answers one raw HTTP request with its status, or -1 when nothing was answered.
    int handle(const std::string& request) {
        httplib::detail::BufferStream stream;
        stream.write(request.data(), request.size());
        bool closed = false;
        process_request(stream, true, closed, [](httplib::Request&) {});
        const std::string& out = stream.get_buffer();
        if (out.size() < request.size() + 12 || out.compare(request.size(), 5, "HTTP/") != 0) {
            return -1;
        }
        return std::atoi(out.c_str() + request.size() + 9);
    }
};

constexpr const char* kEmail = "fuzz@example.org";

class Harness {
public:
    const std::string articleId = "0123456789abcdef0123456789abcdef";

    // The one harness of the process. It is never destroyed: the database keeps a connection
    // per thread, and those are gone by the time static objects would be.
    static Harness& instance() {
        static Harness* harness = [] {
            try {
                return new Harness();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "the harness could not start: %s\n", e.what());
                std::abort();
            }
        }();
        return *harness;
    }

    // Sends a request signed in as the seeded account; signs in again first when an earlier
    // input ended the session or the account. The answer's status.
    int send(const std::string& method, const std::string& target, const std::string& contentType,
             const std::string& body) {
        if (!server::findAccountByEmail(*m_ctx, kEmail)) {
            (void)server::loadSeed(*m_ctx, m_dir / "seed.json");
            m_token.clear();
        }
        std::string head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!contentType.empty()) {
            head += "Content-Type: " + contentType + "\r\n";
        }
        head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
        int status = m_server.handle(head + "Authorization: Bearer " + token() + "\r\n\r\n" + body);
        if (status == 401 && target.rfind("/auth/", 0) != 0) {
            m_token.clear();
            status = m_server.handle(head + "Authorization: Bearer " + token() + "\r\n\r\n" + body);
        }
        return status;
    }

private:
    Harness() {
        const fs::path base =
            fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string dir = (base / "sorvel-fuzz-XXXXXX").string();
        if (!::mkdtemp(dir.data())) {
            throw std::runtime_error("no temporary folder");
        }
        m_dir = dir;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(instance().m_dir, ignored);
        });
        // Conversions wait; nothing here reaches another host.
        std::ofstream(m_dir / "settings.json")
            << R"({"conversion_workers": 0, "storage_quota_bytes": 50000000})";
        std::ofstream(m_dir / "seed.json")
            << R"({"accounts": [{"email": ")" << kEmail << R"(", "name": "Fuzz",
                "password": "fuzz password", "articles": [{"id": ")"
            << articleId << R"(", "title": "A paper"}],
                "annotations": [{"kind": "work", "id": "w1", "updated_at": 5, "name": "Tese"}]}]})";
        server::ServerOptions options;
        options.dataDir = m_dir;
        options.dev = true;
        m_ctx = new server::ServerContext(options, server::loadSettings(m_dir));
        m_ctx->db.migrate();
        fs::create_directories(m_ctx->tempDir());
        m_ctx->publicUrl = "http://127.0.0.1:8787";
        server::installRequestLog(m_server, size_t(m_ctx->settings.maxJsonBytes),
                                  size_t(m_ctx->settings.maxUploadBytes));
        // One line per request would drown the fuzzer's own; failures are still logged.
        m_server.set_logger([](const httplib::Request&, const httplib::Response&) {});
        server::registerAllRoutes(m_server, *m_ctx);
    }

    const std::string& token() {
        if (m_token.empty()) {
            const auto account = server::findAccountByEmail(*m_ctx, kEmail);
            m_token = server::createSession(*m_ctx, account->id).accessToken;
        }
        return m_token;
    }

    fs::path m_dir;
    server::ServerContext* m_ctx = nullptr;
    MemoryServer m_server;
    std::string m_token;
};

// A handler that failed other than with an answer of its own (500 from an exception it did not
// expect, 503 from a database error) stops the run: that is a finding.
inline void expectHandled(int status, const std::string& what) {
    if (status < 0 || status == 500 || status == 503) {
        std::fprintf(stderr, "%s: status %d\n", what.c_str(), status);
        std::abort();
    }
}

} // namespace fuzzharness
