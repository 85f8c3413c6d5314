#include "lib/host_channel.h"

#include "lib/host_protocol.h"

#include <cstring>

namespace quenby {

HostChannel::HostChannel(const platform::NamedLock* callLock)
    : within(callLock), messageId(platform::RegisterMessage(kMessageName)) {}

void HostChannel::Open() {
    if (mapping.valid()) return;
    mapping = platform::Mapping::CreateOrOpen(kBlockName, kBlockSize, within);
    if (mapping.valid()) view = platform::View::Map(mapping);
}

std::int32_t HostChannel::SendCommand(std::int32_t command, std::int32_t value, int answerLimitMs) {
    return RoundTrip(command, value, nullptr, answerLimitMs);
}

std::int32_t HostChannel::SendTextCommand(std::int32_t command, const char* text, int answerLimitMs) {
    unanswered = false;
    if (text == nullptr || strnlen(text, kTextSize) > kMaxTextLength) return HOST_NO_REPLY;
    return RoundTrip(command, 0, text, answerLimitMs);
}

std::int32_t HostChannel::RoundTrip(std::int32_t command, std::int32_t value, const char* text, int answerLimitMs) {
    unanswered = false;
    if (!view) {
        Open();
        if (view) StoreField(view.data(), kTargetWindowOffset, static_cast<std::int32_t>(platform::kBroadcast));
    }
    if (messageId == 0 || !view) return HOST_NO_REPLY;

    unsigned char* block = view.data();
    StoreField(block, kCommandOffset, command);
    StoreField(block, kValueOffset, value);
    StoreField(block, kStatusOffset, HOST_NO_REPLY);
    // Only the string and its NUL: the bytes behind it keep what they held.
    if (text != nullptr) std::memcpy(block + kTextOffset, text, std::strlen(text) + 1);

    auto target = static_cast<platform::WindowHandle>(LoadField(block, kTargetWindowOffset));
    const platform::SendOutcome sent = platform::SendAndWait(mapping, target, messageId, answerLimitMs);
    // A host still at work when the wait ended may have written its reply
    // meanwhile: that is an answer as good as any.
    if (sent.result == 0 && !sent.unanswered) return HOST_NO_REPLY;
    // A nonzero send proves nothing on Windows (a broadcast reports only that
    // it went out); the status the host wrote, or the 0 written above, does.
    const std::int32_t status = LoadField(block, kStatusOffset);
    unanswered = sent.unanswered && status == HOST_NO_REPLY;
    return status;
}

std::int32_t HostChannel::ReadStatus() const {
    return view ? LoadField(view.data(), kStatusOffset) : HOST_NO_REPLY;
}

const char* HostChannel::ReadText() const {
    return view ? reinterpret_cast<const char*>(view.data() + kTextOffset) : nullptr;
}

}  // namespace quenby
