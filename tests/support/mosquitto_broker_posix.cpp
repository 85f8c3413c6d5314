/*
 * Runs a real Mosquitto as a child process and drives it through files in a temporary folder made
 * by the constructor. Start writes the port-independent part of the configuration once, then picks
 * a free port and has Launch put the listener line in front, start the program and poll the port
 * until a connection succeeds. Folder and port outlive Stop and Kill, which is what lets Restart
 * bring the broker back at the same address with the same files. The broker's output moves from
 * the child process into log_ when a launch fails or the process is dropped, and Start reads it
 * there to decide whether another port is worth trying.
 */
#include "tests/support/mosquitto_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quenby::testing {
namespace {

namespace fs = std::filesystem;

// Debian installs the broker in /usr/sbin, which a user's PATH may lack.
std::string FindProgram(const std::string& name) {
    std::vector<std::string> folders;
    if (const char* path = std::getenv("PATH")) {
        std::string all = path;
        // Runs once more when start equals the size, so a last entry of one character or an empty
        // one still ends the loop: "a:b" gives 0 to 1, then 2 to 3, then start is 4 and it stops.
        // Empty entries are dropped.
        for (std::size_t start = 0; start <= all.size();) {
            std::size_t end = all.find(':', start);
            if (end == std::string::npos) end = all.size();
            if (end > start) folders.push_back(all.substr(start, end - start));
            start = end + 1;
        }
    }
    // Appended after PATH, so a program found through PATH wins over these.
    folders.insert(folders.end(), {"/usr/sbin", "/usr/local/sbin", "/usr/bin"});
    for (const std::string& folder : folders) {
        fs::path candidate = fs::path(folder) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// A port nobody listens on now. Another process may take it before the
// broker does: Start then tries another.
int FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    // The port was left at 0, which makes the kernel choose a free one; getsockname is how the
    // choice is learned. If either call fails, port stays 0, which Start takes as failure.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// Tries a real connection and drops it at once, so the broker sees a short-lived client that sends
// nothing.
bool Listens(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

bool WriteFile(const fs::path& path, const std::string& text, std::string* error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the check, since buffered text may fail to reach the disk only at this flush.
    out.close();
    if (!out) {
        *error = "cannot write " + path.string();
        return false;
    }
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    return true;
}

}  // namespace

std::string MosquittoBroker::Unavailable() {
    if (FindProgram("mosquitto").empty()) {
        return "no mosquitto program (Debian: apt-get install mosquitto): the tests that need a real broker are skipped";
    }
    if (FindProgram("mosquitto_passwd").empty()) return "no mosquitto_passwd program (Debian's mosquitto package has it)";
    return {};
}

MosquittoBroker::MosquittoBroker(BrokerSetup setup) : setup_(std::move(setup)) {
    // mkdtemp replaces the X's in place, so it needs a writable string. On failure folder_ stays
    // empty, which Start reports.
    std::string pattern = (fs::temp_directory_path() / "quenby-broker-XXXXXX").string();
    if (mkdtemp(pattern.data())) folder_ = pattern;
}

MosquittoBroker::~MosquittoBroker() {
    // The broker must be gone before its folder is, as a persistent one writes its store there
    // while it ends.
    Stop();
    if (!folder_.empty()) {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

// Leaves the listener line out of base.conf, because the port may change with each attempt in
// Start.
bool MosquittoBroker::WriteFiles(std::string* error) {
    const fs::path folder(folder_);
    std::string config;
    // Run as root (a container's test), Mosquitto would become the user
    // "mosquitto", who cannot read this folder.
    if (geteuid() == 0) config += "user root\n";
    // Logging to stderr is what brings the broker's messages into log_, where Start searches them.
    config += "log_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
    if (!setup_.config.empty()) {
        config += setup_.config;
    } else {
        if (setup_.persistence) {
            config += "persistence true\npersistence_location " + folder_ + "/\n";
        }
        if (setup_.users.empty()) {
            config += "allow_anonymous true\n";
        } else {
            std::string users;
            // The file starts as plain name:password lines; mosquitto_passwd -U then rewrites it
            // in place with hashes, so this must finish before the broker reads it.
            for (const BrokerUser& user : setup_.users) users += user.name + ":" + user.password + "\n";
            const fs::path passwords = folder / "passwords";
            if (!WriteFile(passwords, users, error)) return false;
            ChildProcess hash;
            if (!hash.Start(FindProgram("mosquitto_passwd"), {"-U", passwords.string()}) || hash.Wait(10000) != 0) {
                hash.Kill();
                *error = "mosquitto_passwd -U failed: " + hash.Errors();
                return false;
            }
            config += "allow_anonymous false\npassword_file " + passwords.string() + "\n";
            if (!setup_.acl.empty()) {
                if (!WriteFile(folder / "acl", setup_.acl, error)) return false;
                config += "acl_file " + (folder / "acl").string() + "\n";
            }
        }
    }
    return WriteFile(folder / "base.conf", config, error);
}

bool MosquittoBroker::Launch(std::string* error) {
    const fs::path folder(folder_);
    // The listener goes first: per_listener_settings and the like in a
    // test's own configuration then apply to it.
    std::ifstream base(folder / "base.conf", std::ios::binary);
    std::string rest((std::istreambuf_iterator<char>(base)), std::istreambuf_iterator<char>());
    if (!WriteFile(folder / "mosquitto.conf", "listener " + std::to_string(port_) + " 127.0.0.1\n" + rest, error)) {
        return false;
    }
    process_ = std::make_unique<ChildProcess>();
    ProgramOptions options;
    options.workingDir = folder_;  // where a configuration's relative file names point
    if (!process_->Start(FindProgram("mosquitto"), {"-c", (folder / "mosquitto.conf").string()}, options)) {
        *error = "cannot start mosquitto";
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Listens(port_)) return true;
        // This wait is also the pause between two probes, and it notices an early end without
        // sitting out the deadline.
        if (process_->Wait(20) != ChildProcess::kStillRunning) {
            log_ = process_->Errors() + process_->Output();
            *error = "mosquitto ended before it listened on port " + std::to_string(port_) + ": " + log_;
            return false;
        }
    }
    process_->Kill();
    log_ = process_->Errors() + process_->Output();
    *error = "mosquitto did not listen on port " + std::to_string(port_) + " within 10 s: " + log_;
    return false;
}

bool MosquittoBroker::Start(std::string* error) {
    std::string ignored;
    // Gives the helpers somewhere to write, as they store through the pointer unchecked.
    if (!error) error = &ignored;
    if (std::string why = Unavailable(); !why.empty()) {
        *error = why;
        return false;
    }
    if (folder_.empty()) {
        *error = "cannot make a folder for the broker";
        return false;
    }
    if (!WriteFiles(error)) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreeLoopbackPort();
        if (port_ == 0) {
            *error = "no free loopback port";
            return false;
        }
        if (Launch(error)) return true;
        // Only a port taken in between is worth another try.
        if (log_.find("Address already in use") == std::string::npos) return false;
    }
    return false;
}

void MosquittoBroker::Stop() {
    if (!process_) return;
    // Asks first whether it still runs, so a broker that has already ended gets no signal.
    if (process_->Wait(0) == ChildProcess::kStillRunning) {
        process_->Terminate();
        if (process_->Wait(5000) == ChildProcess::kStillRunning) process_->Kill();
    }
    // Read before the reset, since the output is held by the process object.
    log_ = process_->Errors() + process_->Output();
    process_.reset();
}

// Sends no request to terminate first, so a persistent broker gets no chance to save its store on
// the way out.
void MosquittoBroker::Kill() {
    if (!process_) return;
    process_->Kill();
    log_ = process_->Errors() + process_->Output();
    process_.reset();
}

bool MosquittoBroker::Restart(std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    Stop();
    // Port 0 means no port was ever chosen, so the configuration may not be written yet. Otherwise
    // only Launch runs: the files are reused, and a taken port is a failure, not a reason to move,
    // since clients expect the old address.
    if (port_ == 0) return Start(error);
    return Launch(error);
}

// process_ may still hold a broker that ended by itself, so having one is not enough.
bool MosquittoBroker::running() { return process_ && process_->Wait(0) == ChildProcess::kStillRunning; }

}  // namespace quenby::testing
