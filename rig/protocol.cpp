/*
 * Turns the rig's commands, statuses and results into JSON text and back, and makes and checks the
 * ids, node names and topics they go by. The Encode functions build an object and pass it to Dump.
 * The decoders let ParseObject check size and shape, then take the fields through a Reader, which
 * stops at the first bad one and puts the reason in error; the caller's struct is written only
 * after every check has passed. Optional values travel as null or are left out, and Reader::Get
 * takes both as absent. No state is kept between calls.
 */
#include "rig/protocol.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>

namespace quenby::rig {
namespace {

using nlohmann::json;

const char kNodePrefix[] = "quenby/node/";

// Other code relies on what is missing here: without a slash or a dot an id is fit for a file name
// and a name for one level of a topic, and without a space an id can stand in a journal record
// that is split at spaces.
bool IdChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), so that an
// id reads the same on every system without a C library's time zone.
void CivilFromDays(std::int64_t days, int* year, int* month, int* day) {
    // Moves day 0 to 1 March of year 0. Years that start in March have the leap day at their end,
    // so the month lengths follow one formula. Day 0, 1970-01-01, becomes 719468.
    days += 719468;
    // An era is 400 years, 146097 days. Division rounds towards zero, so a negative count is
    // shifted first to round down; doe is then from 0 to 146096. For 719468 the era is 4 and doe
    // 135080.
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    std::int64_t doe = days - era * 146097;
    // The leap days are taken out before dividing by 365: 135080 - 92 + 3 - 0 = 134991 gives year
    // 369 of the era, and doy is 306.
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. doy 306 gives mp 10, which is January, and day 1; January and
    // February belong to the next calendar year, so 369 + 1600 + 1 = 1970.
    std::int64_t mp = (5 * doy + 2) / 153;
    *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = static_cast<int>(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

// The parsed object, or false with `error`: too large, not JSON, not an object.
bool ParseObject(const std::string& payload, json* object, std::string* error) {
    // Tested before parsing, so that an oversized message costs no parse.
    if (payload.size() > kMaxPayload) {
        *error = "the message is larger than " + std::to_string(kMaxPayload) + " bytes";
        return false;
    }
    *object = json::parse(payload, nullptr, false);
    // With exceptions turned off, parse reports bad JSON as a discarded value. A valid array or a
    // bare number is turned away here too, as Reader looks up fields by key.
    if (object->is_discarded() || !object->is_object()) {
        *error = "the message is not a JSON object";
        return false;
    }
    return true;
}

// Field readers: absent is fine where optional, a wrong type never is.
struct Reader {
    // Both are borrowed: the parsed object and the error string have to outlive the Reader.
    const json& object;
    std::string* error;

    // Always false, so that a check can set the error and return in one statement.
    bool Fail(const std::string& key, const char* what) const {
        *error = "\"" + key + "\" " + what;
        return false;
    }
    // An explicit null counts as absent, which is how the encoders write an unset value. The
    // pointer leads into object.
    const json* Get(const std::string& key) const {
        auto it = object.find(key);
        return it == object.end() || it->is_null() ? nullptr : &*it;
    }
    bool String(const std::string& key, std::string* out, bool required) const {
        const json* value = Get(key);
        // An absent optional field leaves out as it was, so the struct's default stands. A
        // required one may still be an empty string; Id and Node refuse that by their own checks.
        if (!value) return required ? Fail(key, "is missing") : true;
        if (!value->is_string()) return Fail(key, "is not a string");
        *out = value->get<std::string>();
        return true;
    }
    bool Int64(const std::string& key, std::optional<std::int64_t>* out) const {
        const json* value = Get(key);
        if (!value) return true;
        // A number written with a fraction is refused even when it is whole: 5 passes, 5.0 does
        // not.
        if (!value->is_number_integer()) return Fail(key, "is not a whole number");
        *out = value->get<std::int64_t>();
        return true;
    }
    bool Double(const std::string& key, std::optional<double>* out) const {
        const json* value = Get(key);
        if (!value) return true;
        if (!value->is_number()) return Fail(key, "is not a number");
        *out = value->get<double>();
        return true;
    }
    bool Bool(const std::string& key, bool* out) const {
        const json* value = Get(key);
        if (!value) return true;
        if (!value->is_boolean()) return Fail(key, "is not true or false");
        *out = value->get<bool>();
        return true;
    }
    bool Id(std::string* out) const {
        if (!String("id", out, true)) return false;
        return ValidCommandId(*out) ? true : Fail("id", "is not 1 to 64 of letters, digits, _ and -");
    }
    bool Node(std::string* out) const {
        if (!String("node", out, true)) return false;
        return ValidNodeName(*out) ? true : Fail("node", "is not a node's name");
    }
    bool Names(const std::string& key, std::vector<std::string>* out) const {
        const json* value = Get(key);
        if (!value) return true;
        if (!value->is_array()) return Fail(key, "is not a list");
        for (const json& item : *value) {
            if (!item.is_string()) return Fail(key, "holds something other than names");
            out->push_back(item.get<std::string>());
        }
        return true;
    }
    // Absent and empty differ: without "nodes" out stays unset and Meant says yes to every node,
    // while [] gives an empty list, which means none.
    bool Nodes(NodeList* out) const {
        if (!Get("nodes")) return true;
        std::vector<std::string> names;
        if (!Names("nodes", &names)) return false;
        for (const std::string& name : names)
            if (!ValidNodeName(name)) return Fail("nodes", "holds something that is not a node's name");
        *out = std::move(names);
        return true;
    }
    bool Int32(const std::string& key, std::optional<std::int32_t>* out) const {
        std::optional<std::int64_t> wide;
        if (!Int64(key, &wide)) return false;
        if (wide) {
            // Tested while still 64 bits wide, as the cast would turn 4294967297 into 1. Negative
            // values are refused as well.
            if (*wide < 0 || *wide > 2147483647) return Fail(key, "is out of range");
            *out = static_cast<std::int32_t>(*wide);
        }
        return true;
    }
};

// Paths, messages and comments are bytes from the system (a folder named
// in Latin-1, a Windows code page): not always UTF-8, which JSON must be.
// Such bytes go as U+FFFD instead of ending the program with an exception.
std::string Dump(const json& object) { return object.dump(-1, ' ', false, json::error_handler_t::replace); }

// Keeps the two cases of Nodes apart on the wire: unset goes as null, an empty list as [].
json NodesJson(const NodeList& nodes) { return nodes ? json(*nodes) : json(nullptr); }

}  // namespace

std::string StatusTopic(const std::string& node) { return kNodePrefix + node + "/status"; }
std::string ResultTopic(const std::string& node) { return kNodePrefix + node + "/result"; }

// Takes apart what StatusTopic and ResultTopic build: "quenby/node/cam-1/status" gives "cam-1" and
// "status". The rest must match as a whole, so a further level after "status" is refused. node and
// kind are written only on success.
bool TopicNode(const std::string& topic, std::string* node, std::string* kind) {
    const std::string prefix = kNodePrefix;
    if (topic.compare(0, prefix.size(), prefix) != 0) return false;
    std::size_t slash = topic.find('/', prefix.size());
    if (slash == std::string::npos) return false;
    std::string name = topic.substr(prefix.size(), slash - prefix.size());
    std::string rest = topic.substr(slash + 1);
    if (!ValidNodeName(name) || (rest != "status" && rest != "result")) return false;
    *node = name;
    *kind = rest;
    return true;
}

bool ValidNodeName(const std::string& name) {
    if (name.empty() || name.size() > 32) return false;
    for (char c : name)
        if (!IdChar(c)) return false;
    return true;
}

bool ValidCommandId(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!IdChar(c)) return false;
    return true;
}

std::string NewCommandId(char kind, std::int64_t nowMs) {
    // Rounds down before 1970 too, where plain division would round towards zero. For -1 ms
    // seconds is -1, days is -1 and inDay 86399, which reads as 23:59:59 on 1969-12-31.
    std::int64_t seconds = nowMs >= 0 ? nowMs / 1000 : (nowMs - 999) / 1000;
    std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    std::int64_t inDay = seconds - days * 86400;
    int year = 0, month = 0, day = 0;
    CivilFromDays(days, &year, &month, &day);
    std::random_device random;
    // 24 bits, written as six hex digits. The time is only good to the second, so this part keeps
    // apart ids of one kind made within the same second; a node that sees an id twice takes the
    // second for a repeat and does not fire.
    unsigned suffix = (static_cast<unsigned>(random()) ^ (static_cast<unsigned>(random()) << 8)) & 0xffffffu;
    char text[64];
    // With kind 'f' and time 0 this gives "f19700101T000000-" and the six digits, 23 characters.
    // For ValidCommandId to accept it, kind must itself be a letter, a digit, _ or -.
    std::snprintf(text, sizeof text, "%c%04d%02d%02dT%02d%02d%02d-%06x", kind, year, month, day,
                  static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60),
                  suffix);
    return text;
}

bool Meant(const NodeList& nodes, const std::string& node) {
    if (!nodes) return true;
    for (const std::string& name : *nodes)
        if (name == node) return true;
    return false;
}

std::string Encode(const FireCommand& command) {
    json object = {{"type", "fire"},
                   {"id", command.id},
                   {"at_ms", command.atMs ? json(*command.atMs) : json(nullptr)},
                   {"tolerance_ms", command.toleranceMs},
                   {"nodes", NodesJson(command.nodes)},
                   {"sent_ms", command.sentMs}};
    return Dump(object);
}

std::string Encode(const SetCommand& command) {
    json object = {{"type", "set"}, {"id", command.id}};
    const common::SettingsRequest& s = command.settings;
    // A setting that is not to change is left out. A comment set to "" is sent, as it is the
    // optional that is tested and not the text.
    if (s.shutter) object["shutter"] = *s.shutter;
    if (s.aperture) object["aperture"] = *s.aperture;
    if (s.comment) object["comment"] = *s.comment;
    if (s.outputDir) object["output_dir"] = *s.outputDir;
    object["nodes"] = NodesJson(command.nodes);
    object["sent_ms"] = command.sentMs;
    return Dump(object);
}

bool DecodeCommand(const std::string& payload, Command* command, std::string* error) {
    json object;
    if (!ParseObject(payload, &object, error)) return false;
    Reader read{object, error};
    std::string type;
    if (!read.String("type", &type, true)) return false;
    std::optional<std::int64_t> sent;
    if (type == "fire") {
        // Filled apart from the caller's command, which is replaced as a whole at the end: a
        // refused message leaves it alone, and nothing from an earlier decode stays in it.
        FireCommand fire;
        std::optional<std::int64_t> tolerance;
        if (!read.Id(&fire.id) || !read.Int64("at_ms", &fire.atMs) || !read.Int64("tolerance_ms", &tolerance) ||
            !read.Nodes(&fire.nodes) || !read.Int64("sent_ms", &sent))
            return false;
        if (tolerance) {
            // From 0 to 3600000 ms, one hour, both ends included. Without the field FireCommand's
            // own default stands.
            if (*tolerance < 0 || *tolerance > 3600 * 1000) return read.Fail("tolerance_ms", "is out of range");
            fire.toleranceMs = *tolerance;
        }
        fire.sentMs = sent.value_or(0);
        *command = Command{};
        command->type = Command::Type::Fire;
        command->fire = std::move(fire);
        return true;
    }
    if (type == "set") {
        SetCommand set;
        common::SettingsRequest& s = set.settings;
        std::string comment, outputDir;
        if (!read.Id(&set.id) || !read.Int32("shutter", &s.shutter) || !read.Int32("aperture", &s.aperture) ||
            !read.Nodes(&set.nodes) || !read.Int64("sent_ms", &sent))
            return false;
        // Asked for first because String leaves an empty text for an absent field, which would
        // look the same as a comment that is meant to be cleared.
        if (read.Get("comment")) {
            if (!read.String("comment", &comment, true)) return false;
            s.comment = comment;
        }
        if (read.Get("output_dir")) {
            if (!read.String("output_dir", &outputDir, true)) return false;
            s.outputDir = outputDir;
        }
        set.sentMs = sent.value_or(0);
        *command = Command{};
        command->type = Command::Type::Set;
        command->set = std::move(set);
        return true;
    }
    *error = "\"type\" is neither \"fire\" nor \"set\"";
    return false;
}

std::string Encode(const NodeStatus& status) {
    json object = {{"node", status.node},
                   {"online", status.online},
                   {"host", status.host},
                   {"result", status.result},
                   {"code", status.code},
                   {"free_bytes", status.freeBytes ? json(*status.freeBytes) : json(nullptr)},
                   {"clock_offset_ms", status.clockOffsetMs ? json(*status.clockOffsetMs) : json(nullptr)},
                   {"pictures_url", status.picturesUrl},
                   {"last_shot", status.lastShot},
                   {"time_ms", status.timeMs},
                   {"version", status.version}};
    // Left out when unset; DecodeStatus then leaves keepaliveS empty and does not apply the range
    // check.
    if (status.keepaliveS) object["keepalive_s"] = *status.keepaliveS;
    return Dump(object);
}

// One and a half keepalives less 200 ms: 89800 for a keepalive of 60 s, 7300 for the shortest, 5
// s.
std::int64_t SilenceLimitMs(int keepaliveS) { return keepaliveS * 1500LL - 200; }

std::int64_t HalfKeepaliveMs(int keepaliveS) { return keepaliveS * 500LL; }

// For a keepalive of 60 s this is 30000 ms plus kBeatLookMs.
std::int64_t BeatIntervalMs(int keepaliveS) { return HalfKeepaliveMs(keepaliveS) + kBeatLookMs; }

// Only the two fields that matter for a node that is gone; DecodeStatus accepts it, since "node"
// is the one field it requires.
std::string OfflineStatus(const std::string& node) { return Dump(json{{"node", node}, {"online", false}}); }

bool DecodeStatus(const std::string& payload, NodeStatus* status, std::string* error) {
    json object;
    if (!ParseObject(payload, &object, error)) return false;
    Reader read{object, error};
    NodeStatus out;
    std::optional<std::int64_t> result, time, freeBytes, keepalive;
    // The chain stops at the first bad field, so error names that one. Signed values are read into
    // locals first and checked for their range below.
    if (!read.Node(&out.node) || !read.Bool("online", &out.online) || !read.String("host", &out.host, false) ||
        !read.Int64("result", &result) || !read.String("code", &out.code, false) ||
        !read.Int64("free_bytes", &freeBytes) || !read.Double("clock_offset_ms", &out.clockOffsetMs) ||
        !read.String("pictures_url", &out.picturesUrl, false) || !read.String("last_shot", &out.lastShot, false) ||
        !read.Int64("time_ms", &time) || !read.String("version", &out.version, false) ||
        !read.Int64("keepalive_s", &keepalive))
        return false;
    // The node's own bounds: a keepalive outside them would name a live
    // node gone at once, or a dead one never.
    if (keepalive) {
        if (*keepalive < kMinKeepaliveS || *keepalive > kMaxKeepaliveS)
            return read.Fail("keepalive_s", "is not from 5 to 3600");
        static_assert(kMinKeepaliveS == 5 && kMaxKeepaliveS == 3600, "the words above say the range");
        out.keepaliveS = static_cast<int>(*keepalive);
    }
    if (freeBytes) {
        // Refused before the cast to unsigned, where -1 would become 18446744073709551615 free
        // bytes.
        if (*freeBytes < 0) return read.Fail("free_bytes", "is negative");
        out.freeBytes = static_cast<std::uint64_t>(*freeBytes);
    }
    out.result = static_cast<int>(result.value_or(0));
    if (time && *time < 0) return read.Fail("time_ms", "is negative");
    out.timeMs = time.value_or(0);
    *status = std::move(out);
    return true;
}

// These words go over the wire and DecodeResult compares with them, so changing one makes nodes
// and controllers of different builds refuse each other's results. A value outside the enum reads
// as "failed".
const char* ToString(FireOutcome outcome) {
    switch (outcome) {
    case FireOutcome::Saved: return "saved";
    case FireOutcome::Failed: return "failed";
    case FireOutcome::CardOnly: return "card only";
    case FireOutcome::Late: return "late";
    }
    return "failed";
}

std::string Encode(const FireResult& result) {
    json object = {{"type", "fire"},
                   {"id", result.id},
                   {"node", result.node},
                   {"outcome", ToString(result.outcome)},
                   {"result", result.result},
                   {"code", result.code},
                   {"message", result.message},
                   {"released_ms", result.releasedMs ? json(*result.releasedMs) : json(nullptr)},
                   {"path", result.path},
                   {"size", result.size},
                   {"sha256", result.sha256},
                   {"url", result.url},
                   {"clock_suspect", result.clockSuspect}};
    return Dump(object);
}

std::string Encode(const SetResult& result) {
    json object = {{"type", "set"},
                   {"id", result.id},
                   {"node", result.node},
                   {"applied", result.applied},
                   {"failed", result.failed.empty() ? json(nullptr) : json(result.failed)},
                   {"result", result.result},
                   {"code", result.code},
                   {"message", result.message}};
    return Dump(object);
}

bool DecodeResult(const std::string& payload, Result* result, std::string* error) {
    json object;
    if (!ParseObject(payload, &object, error)) return false;
    Reader read{object, error};
    std::string type;
    if (!read.String("type", &type, true)) return false;
    // Holds the number in the field "result"; the text in the field "code" goes to the struct's
    // own code.
    std::optional<std::int64_t> code;
    if (type == "fire") {
        FireResult fire;
        std::string outcome;
        std::optional<std::int64_t> size;
        if (!read.Id(&fire.id) || !read.Node(&fire.node) || !read.String("outcome", &outcome, true) ||
            !read.Int64("result", &code) || !read.String("code", &fire.code, false) ||
            !read.String("message", &fire.message, false) || !read.Double("released_ms", &fire.releasedMs) ||
            !read.String("path", &fire.path, false) || !read.Int64("size", &size) ||
            !read.String("sha256", &fire.sha256, false) || !read.String("url", &fire.url, false) ||
            !read.Bool("clock_suspect", &fire.clockSuspect))
            return false;
        // A new outcome has to be added here as well as in ToString, or results that carry it are
        // refused.
        const FireOutcome all[] = {FireOutcome::Saved, FireOutcome::Failed, FireOutcome::CardOnly, FireOutcome::Late};
        bool known = false;
        // Compares with ToString's own words, so the spelling is kept in one place. The match is
        // exact: "Saved" is not known.
        for (FireOutcome candidate : all)
            if (outcome == ToString(candidate)) fire.outcome = candidate, known = true;
        if (!known) return read.Fail("outcome", "is not one of saved, failed, card only, late");
        if (size && *size < 0) return read.Fail("size", "is negative");
        fire.size = static_cast<std::uint64_t>(size.value_or(0));
        fire.result = static_cast<int>(code.value_or(0));
        *result = Result{};
        result->type = Result::Type::Fire;
        result->fire = std::move(fire);
        return true;
    }
    if (type == "set") {
        SetResult set;
        // "applied" may be absent or null, which leaves the list empty; id and node are required,
        // as they tell whose answer this is and to which command.
        if (!read.Id(&set.id) || !read.Node(&set.node) || !read.Names("applied", &set.applied) ||
            !read.String("failed", &set.failed, false) || !read.Int64("result", &code) ||
            !read.String("code", &set.code, false) || !read.String("message", &set.message, false))
            return false;
        set.result = static_cast<int>(code.value_or(0));
        *result = Result{};
        result->type = Result::Type::Set;
        result->set = std::move(set);
        return true;
    }
    *error = "\"type\" is neither \"fire\" nor \"set\"";
    return false;
}

}  // namespace quenby::rig
