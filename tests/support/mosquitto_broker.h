// A real Mosquitto for a test: started on a free loopback port with a
// configuration written into a folder of its own, waited for until it
// listens, stopped and its folder removed when it goes. It can be stopped
// and started again on the same port, for tests of a broker that restarts.
// Linux only: elsewhere Unavailable() says why, and a test skips with that.
#pragma once

#include "tests/support/child_process.h"

#include <memory>
#include <string>
#include <vector>

namespace quenby::testing {

struct BrokerUser {
    std::string name;
    std::string password;
};

struct BrokerSetup {
    // When not empty, the whole configuration after the listener line the
    // broker's port needs (so that listener settings such as certfile apply
    // to it); the fields below are then not used. Relative file names are
    // the broker's folder's, where a test may put files before Start.
    std::string config;
    // Anonymous clients are let in unless users are given: then only they,
    // from a password file hashed by mosquitto_passwd, and with `acl` (the
    // text of an ACL file) when that is not empty.
    std::vector<BrokerUser> users;
    std::string acl;
    // Sessions and the messages queued for them outlive a Stop() and
    // Restart(), as with a broker that keeps its store on disk.
    bool persistence = false;
};

class MosquittoBroker {
public:
    // Why no broker can be started here (no mosquitto program, not Linux),
    // or empty when one can.
    static std::string Unavailable();

    explicit MosquittoBroker(BrokerSetup setup = {});
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts it and waits (up to 10 s) until it listens; false with `error`
    // in words (its own output included) when it does not.
    bool Start(std::string* error);
    // Ends it as a service manager would (SIGTERM: a persistent broker
    // writes its store) and waits for it.
    void Stop();
    // Ends it at once, as a crash would.
    void Kill();
    // Starts it again on the port it had.
    bool Restart(std::string* error);

    bool running();
    int port() const { return port_; }
    // Its folder (made with the object), where a test may put files (a
    // certificate and its key) before Start.
    std::string folder() const { return folder_; }
    // What it printed while it ran (the last run, once stopped).
    std::string Log() const { return log_; }

private:
    bool Launch(std::string* error);
    bool WriteFiles(std::string* error);

    BrokerSetup setup_;
    std::string folder_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
    std::string log_;
};

}  // namespace quenby::testing
