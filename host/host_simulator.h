// A stand-in for the Quenby host: speaks the host side of the block
// protocol, saves small real JPEGs, and can be scripted to misbehave.
#pragma once

#include "platform/platform.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quenby::host {

struct ReceivedCommand {
    std::int32_t command = 0;
    std::int32_t value = 0;
    std::string text;  // for the two text setters only
};

// What happens after a release has been answered with HOST_CAPTURING.
struct ReleaseScript {
    enum class End {
        SaveFile,        // write a JPEG, its path, then HOST_IMAGE_SAVED (HOST_READY when
                         // the JPEG cannot be written whole)
        EmptyPath,       // HOST_IMAGE_SAVED with an empty text (card only)
        ReportText,      // HOST_IMAGE_SAVED with `text` as the path
        TextWithoutNul,  // HOST_IMAGE_SAVED with 768 non-NUL bytes in text
        WriteStatus,     // write `status` instead of saving
        Never,           // stay HOST_CAPTURING
    };
    End end = End::SaveFile;
    int delayMs = 100;
    // When set, the release waits for CompleteRelease instead of the delay.
    bool manual = false;
    std::int32_t status = 0;
    std::string text;
};

class HostSimulator {
public:
    explicit HostSimulator(std::string outputDir);
    ~HostSimulator();
    HostSimulator(const HostSimulator&) = delete;
    HostSimulator& operator=(const HostSimulator&) = delete;

    // Maps the block, opens the window and serves it on a thread of its
    // own. False (with `error` set) when any of that fails.
    bool Start(std::string* error = nullptr);
    void Stop();

    // ---- Script (safe to change while running) ----
    // The standing reply to CMD_PING, given whatever the host is doing.
    // Unscripted, the host answers as a real one: HOST_BUSY while a release
    // is under way (from its HOST_CAPTURING until the release ends), else
    // HOST_READY.
    void SetPingReply(std::int32_t status);
    // Replies for the next pings, one each, before the standing reply.
    void QueuePingReplies(const std::vector<std::int32_t>& statuses);
    // Replaces the host's own answer to `command` with `status`.
    void SetReply(std::int32_t command, std::int32_t status);
    void SetRelease(const ReleaseScript& script);
    // The handler writes its reply but returns zero, as a window that does
    // not answer the message would.
    void SetAnswerZero(bool on);
    // The window stops handling messages until switched off again.
    void SetHung(bool on);
    // The handler takes `delayMs` over `command` before it answers, as a
    // slow host does (0: at once, as unscripted).
    void SetHandlerDelay(std::int32_t command, int delayMs);

    // Called on the window's thread for every release the host receives,
    // whatever it answers, with the wall-clock time (ns since 1970) taken as
    // the message arrived and the release's number (from 1). It runs before
    // the reply goes back, so it must be quick.
    using ReleaseObserver = std::function<void(std::int64_t wallNs, std::int64_t sequence)>;
    void SetReleaseObserver(ReleaseObserver observer);

    // Finishes a release that waits under ReleaseScript::manual; false if none waits.
    bool CompleteRelease();

    // Whether received commands are kept for Received (on by default); a
    // long-running host turns it off so that it does not grow.
    void SetRecording(bool on);
    std::vector<ReceivedCommand> Received() const;
    void ClearReceived();
    std::string OutputDir() const;
    int PicturesSaved() const;
    platform::WindowHandle Window() const;

private:
    std::intptr_t Handle(std::uint32_t message);
    std::int32_t Answer(std::int32_t command, std::int32_t value, const std::string& text);
    void FinishRelease(std::unique_lock<std::mutex>& lock);
    void WriteText(const std::string& text);
    // Saves the next picture under a name of its own; its path, or empty
    // when no picture could be saved whole.
    std::string SavePicture(std::unique_lock<std::mutex>& lock);
    void ServeThread(std::string* error, bool* ok, bool* done);
    void ReleaseThread();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string outputDir_;
    std::uint32_t messageId_ = 0;
    platform::Mapping mapping_;
    platform::View view_;
    std::unique_ptr<platform::ReceiverWindow> window_;
    std::thread server_;
    std::thread releaser_;
    bool stopping_ = false;

    std::optional<std::int32_t> pingReply_;
    std::deque<std::int32_t> queuedPings_;
    std::map<std::int32_t, std::int32_t> replies_;
    std::map<std::int32_t, int> handlerDelays_;
    ReleaseScript release_;
    bool answerZero_ = false;
    bool hung_ = false;
    bool releasePending_ = false;
    bool saving_ = false;  // a picture is being written, the lock let go
    ReleaseScript pending_;
    int pictures_ = 0;
    int lastNumber_ = 0;
    bool recording_ = true;
    ReleaseObserver releaseObserver_;
    std::int64_t releasesReceived_ = 0;
    std::vector<ReceivedCommand> received_;
};

}  // namespace quenby::host
