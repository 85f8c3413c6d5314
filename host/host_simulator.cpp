#include "host/host_simulator.h"

#include "common/narrow_path.h"
#include "host/jpeg_picture.h"
#include "host/new_file.h"
#include "lib/host_protocol.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace quenby::host {
namespace {

// Steps on the simulated camera's scales.
constexpr std::int32_t kShutterSteps = 40;
constexpr std::int32_t kApertureSteps = 20;
// Must come after the library has read the HOST_CAPTURING reply.
constexpr int kShortestSaveDelayMs = 20;
// A reply that is none of the known codes tells the library "not done".
constexpr std::int32_t kRefused = HOST_NO_REPLY;

bool TakesText(std::int32_t command) {
    return command == CMD_SET_OUTPUT_PATH || command == CMD_SET_COMMENT;
}

}  // namespace

HostSimulator::HostSimulator(std::string outputDir) : outputDir_(std::move(outputDir)) {}

HostSimulator::~HostSimulator() { Stop(); }

bool HostSimulator::Start(std::string* error) {
    auto fail = [&](const char* why) {
        if (error != nullptr) *error = why;
        return false;
    };
    messageId_ = platform::RegisterMessage(kMessageName);
    if (messageId_ == 0) return fail("cannot register the message");
    mapping_ = platform::Mapping::CreateOrOpen(kBlockName, kBlockSize);
    if (!mapping_.valid()) return fail("cannot create the shared block");
    view_ = platform::View::Map(mapping_);
    if (!view_) return fail("cannot map the shared block");

    bool ok = false;
    bool done = false;
    std::string why;
    try {
        server_ = std::thread(&HostSimulator::ServeThread, this, &why, &ok, &done);
    } catch (const std::system_error&) {
        view_ = platform::View();
        mapping_ = platform::Mapping();
        return fail("cannot start the window's thread");
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return done; });
    }
    if (!ok) {
        server_.join();
        view_ = platform::View();
        mapping_ = platform::Mapping();
        return fail(why.c_str());
    }
    try {
        releaser_ = std::thread(&HostSimulator::ReleaseThread, this);
    } catch (const std::system_error&) {
        Stop();
        return fail("cannot start the camera's thread");
    }
    return true;
}

void HostSimulator::ServeThread(std::string* error, bool* ok, bool* done) {
    // The window belongs to the thread that serves it (as on Windows).
    auto window = std::make_unique<platform::ReceiverWindow>(
        [this](std::uint32_t message) { return Handle(message); });
    // Start's locals are gone once it sees `done`: nothing below reads them.
    const bool valid = window->valid();
    platform::ReceiverWindow* serving = window.get();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        *ok = valid;
        if (!valid) *error = "cannot open a receiving window";
        if (valid) window_ = std::move(window);
        *done = true;
    }
    changed_.notify_all();
    if (!valid) return;
    serving->Serve();
    // Destroyed by the thread that made it, as Windows requires.
    std::lock_guard<std::mutex> lock(mutex_);
    window_.reset();
}

void HostSimulator::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        if (window_) window_->Stop();
    }
    changed_.notify_all();
    if (server_.joinable()) server_.join();
    if (releaser_.joinable()) releaser_.join();
    window_.reset();
    view_ = platform::View();
    mapping_ = platform::Mapping();
}

void HostSimulator::ReleaseThread() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!releasePending_ || pending_.manual || pending_.end == ReleaseScript::End::Never) {
            changed_.wait(lock);
            continue;
        }
        int delay = std::max(pending_.delayMs, kShortestSaveDelayMs);
        auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
        // Woken early by a new release or a stop: look again.
        if (changed_.wait_until(lock, due) == std::cv_status::timeout && releasePending_ && !stopping_) {
            FinishRelease(lock);
        }
    }
}

std::intptr_t HostSimulator::Handle(std::uint32_t message) {
    if (message != messageId_) return 0;
    // Before the lock: a release's arrival is when the message came, not
    // when the host got round to it.
    const auto arrived = std::chrono::system_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !hung_ || stopping_; });
    if (stopping_) return 0;
    unsigned char* block = view_.data();
    std::int32_t command = LoadField(block, kCommandOffset);
    std::int32_t value = LoadField(block, kValueOffset);
    std::string text;
    if (TakesText(command)) {
        const char* raw = reinterpret_cast<const char*>(block + kTextOffset);
        text.assign(raw, strnlen(raw, kTextSize));
    }
    if (recording_) received_.push_back({command, value, text});
    if (command == CMD_RELEASE) {
        ++releasesReceived_;
        if (releaseObserver_) {
            releaseObserver_(
                std::chrono::duration_cast<std::chrono::nanoseconds>(arrived.time_since_epoch()).count(),
                releasesReceived_);
        }
    }
    auto delay = handlerDelays_.find(command);
    if (delay != handlerDelays_.end() && delay->second > 0) {
        const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay->second);
        if (changed_.wait_until(lock, due, [&] { return stopping_; })) return 0;
    }

    std::int32_t status = Answer(command, value, text);
    auto scripted = replies_.find(command);
    if (scripted != replies_.end()) status = scripted->second;
    if (command == CMD_RELEASE && status == HOST_CAPTURING) {
        releasePending_ = true;
        pending_ = release_;
        changed_.notify_all();
    }
    StoreField(block, kStatusOffset, status);
    return answerZero_ ? 0 : 1;
}

std::int32_t HostSimulator::Answer(std::int32_t command, std::int32_t value, const std::string& text) {
    switch (command) {
        case CMD_PING: {
            if (!queuedPings_.empty()) {
                std::int32_t reply = queuedPings_.front();
                queuedPings_.pop_front();
                return reply;
            }
            if (pingReply_) return *pingReply_;
            // A caller that gave up waiting for the last release must not
            // start another while the camera still takes that one: it would
            // be handed the earlier picture.
            return releasePending_ || saving_ ? HOST_BUSY : HOST_READY;
        }
        case CMD_RELEASE:
            return HOST_CAPTURING;
        case CMD_SET_SHUTTER:
            return value >= 0 && value < kShutterSteps ? HOST_ACCEPTED : kRefused;
        case CMD_SET_APERTURE:
            return value >= 0 && value < kApertureSteps ? HOST_ACCEPTED : kRefused;
        case CMD_SET_OUTPUT_PATH: {
            std::error_code ec;
            if (text.empty() || !std::filesystem::is_directory(text, ec)) return kRefused;
            outputDir_ = text;
            return HOST_ACCEPTED;
        }
        case CMD_GET_OUTPUT_PATH:
            WriteText(outputDir_);
            return HOST_ACCEPTED;
        case CMD_SET_COMMENT:
            return HOST_ACCEPTED;
        default:
            return kRefused;
    }
}

void HostSimulator::WriteText(const std::string& text) {
    std::size_t n = std::min(text.size(), kMaxTextLength);
    unsigned char* target = view_.data() + kTextOffset;
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

void HostSimulator::FinishRelease(std::unique_lock<std::mutex>& held) {
    releasePending_ = false;
    unsigned char* block = view_.data();
    // The path goes in before the status: the library copies the text as
    // soon as it sees HOST_IMAGE_SAVED.
    switch (pending_.end) {
        case ReleaseScript::End::SaveFile: {
            std::string path = SavePicture(held);
            if (path.empty()) {
                // No picture (a full disk, say): the release failed, and the
                // camera is free again. Any status but HOST_CAPTURING ends
                // the caller's wait as a failure; READY is the one that
                // also tells the truth to whoever reads it later.
                StoreField(block, kStatusOffset, HOST_READY);
                return;
            }
            ++pictures_;
            WriteText(path);
            break;
        }
        case ReleaseScript::End::EmptyPath: WriteText(std::string()); break;
        case ReleaseScript::End::ReportText: WriteText(pending_.text); break;
        case ReleaseScript::End::TextWithoutNul: std::memset(block + kTextOffset, 'A', kTextSize); break;
        case ReleaseScript::End::WriteStatus: StoreField(block, kStatusOffset, pending_.status); return;
        case ReleaseScript::End::Never: return;
    }
    StoreField(block, kStatusOffset, HOST_IMAGE_SAVED);
}

std::string HostSimulator::SavePicture(std::unique_lock<std::mutex>& lock) {
    // Encoded and written with the lock let go: the window keeps answering
    // (busy, as the camera is) while the disk is slow, and no caller waits
    // on it. Pictures of an earlier run stay: numbering goes on past them.
    saving_ = true;
    const std::string dir = outputDir_;
    std::string saved;
    std::error_code ec;
    for (int tries = 0; tries < 100000; ++tries) {
        char name[32];
        const int number = ++lastNumber_;
        std::snprintf(name, sizeof name, "IMG_%04d.jpg", number);
        const std::string path = common::JoinPath(dir, name);
        lock.unlock();
        NewFile written = NewFile::kFailed;
        if (!std::filesystem::exists(path, ec)) {
            const std::vector<unsigned char> jpeg = EncodePicture(number);
            written = jpeg.empty() ? NewFile::kFailed : WriteNewFile(path, jpeg);
        } else {
            written = NewFile::kExists;
        }
        lock.lock();
        if (written == NewFile::kExists) continue;  // taken, or another took the name since we looked
        if (written == NewFile::kWritten) saved = path;
        break;
    }
    saving_ = false;
    return saved;
}

bool HostSimulator::CompleteRelease() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!releasePending_) return false;
    FinishRelease(lock);
    return true;
}

void HostSimulator::SetPingReply(std::int32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    pingReply_ = status;
}

void HostSimulator::QueuePingReplies(const std::vector<std::int32_t>& statuses) {
    std::lock_guard<std::mutex> lock(mutex_);
    queuedPings_.insert(queuedPings_.end(), statuses.begin(), statuses.end());
}

void HostSimulator::SetReply(std::int32_t command, std::int32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[command] = status;
}

void HostSimulator::SetRelease(const ReleaseScript& script) {
    std::lock_guard<std::mutex> lock(mutex_);
    release_ = script;
}

void HostSimulator::SetAnswerZero(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    answerZero_ = on;
}

void HostSimulator::SetHung(bool on) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hung_ = on;
    }
    changed_.notify_all();
}

void HostSimulator::SetHandlerDelay(std::int32_t command, int delayMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlerDelays_[command] = delayMs;
}

void HostSimulator::SetReleaseObserver(ReleaseObserver observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    releaseObserver_ = std::move(observer);
}

void HostSimulator::SetRecording(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    recording_ = on;
}

std::vector<ReceivedCommand> HostSimulator::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void HostSimulator::ClearReceived() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
}

std::string HostSimulator::OutputDir() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputDir_;
}

int HostSimulator::PicturesSaved() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_;
}

platform::WindowHandle HostSimulator::Window() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return window_ ? window_->handle() : 0;
}

}  // namespace quenby::host
