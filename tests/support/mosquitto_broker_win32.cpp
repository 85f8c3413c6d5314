#include "tests/support/mosquitto_broker.h"

// The tests' broker is a Linux Mosquitto in a folder of the test's; a
// Windows build's test (run under Wine or on Windows) has none to start.
namespace quenby::testing {
namespace {
constexpr char kWhy[] =
    "no broker on Windows: the tests' Mosquitto is started on Linux only, so the tests that need one are skipped";
}

std::string MosquittoBroker::Unavailable() { return kWhy; }
MosquittoBroker::MosquittoBroker(BrokerSetup setup) : setup_(std::move(setup)) {}
MosquittoBroker::~MosquittoBroker() = default;
bool MosquittoBroker::Start(std::string* error) {
    if (error) *error = kWhy;
    return false;
}
void MosquittoBroker::Stop() {}
void MosquittoBroker::Kill() {}
bool MosquittoBroker::Restart(std::string* error) { return Start(error); }
bool MosquittoBroker::running() { return false; }
bool MosquittoBroker::Launch(std::string* error) { return Start(error); }
bool MosquittoBroker::WriteFiles(std::string*) { return false; }

}  // namespace quenby::testing
