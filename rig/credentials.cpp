#include "rig/credentials.h"

#include "common/narrow_path.h"
#include "common/option_walk.h"
#include "rig/credentials_file.h"

#include <filesystem>
#include <set>
#include <sstream>

namespace quenby::rig {
namespace {

const char kNodeKeyPrefix[] = "node.";
const char kNodeKeySuffix[] = ".token";
const char kControllerName[] = "controller";

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string Trimmed(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && Blank(text[begin])) ++begin;
    while (end > begin && Blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool HasControl(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// A secret, a user or a host: one word, so that it reads back as written.
bool OneWord(const std::string& text) {
    if (text.empty() || HasControl(text)) return false;
    for (char c : text)
        if (Blank(c) || c == '#') return false;
    return true;
}

// A path may hold blanks and '#', but no blank before a '#' (that starts a
// comment) and none at its ends (they are trimmed).
bool PlainPath(const std::string& text) {
    if (HasControl(text) || Trimmed(text) != text || (!text.empty() && text[0] == '#')) return false;
    for (std::size_t i = 1; i < text.size(); ++i)
        if (text[i] == '#' && Blank(text[i - 1])) return false;
    return true;
}

bool ParsePort(const std::string& text, int* port) {
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    *port = value;
    return true;
}

// "host:port", "[v6]:port".
bool ParseBroker(const std::string& text, std::string* host, int* port) {
    std::string name, portText;
    if (!text.empty() && text[0] == '[') {
        std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        name = text.substr(1, close - 1);
        if (name.find(':') == std::string::npos) return false;
        portText = text.substr(close + 2);
    } else {
        std::size_t colon = text.rfind(':');
        if (colon == std::string::npos) return false;
        name = text.substr(0, colon);
        if (name.find(':') != std::string::npos) return false;  // a v6 address needs its brackets
        portText = text.substr(colon + 1);
    }
    if (!OneWord(name) || name.find_first_of("[]") != std::string::npos) return false;
    if (!ParsePort(portText, port)) return false;
    *host = name;
    return true;
}

std::string BrokerText(const Credentials& c) {
    std::string host = c.brokerHost.find(':') == std::string::npos ? c.brokerHost : "[" + c.brokerHost + "]";
    return host + ":" + std::to_string(c.brokerPort);
}

// What makes credentials whole and writable, said without a secret's value;
// "" when they are.
std::string Problem(const Credentials& c) {
    if (!OneWord(c.brokerHost) || c.brokerHost.find_first_of("[]") != std::string::npos)
        return "the broker's host is not a host name or address";
    if (c.brokerPort < 1 || c.brokerPort > 65535) return "the broker's port is not from 1 to 65535";
    if (!c.caFile.empty() && !PlainPath(c.caFile)) return "ca is not a plain file name";
    if (!c.certFile.empty() && !PlainPath(c.certFile)) return "cert is not a plain file name";
    if (!c.keyFile.empty() && !PlainPath(c.keyFile)) return "key is not a plain file name";
    if (c.role == Role::Controller) {
        if (c.name != kControllerName) return "the controller's name is not \"controller\"";
        if (!c.token.empty()) return "token is for a node; the controller lists node.NAME.token";
        if (!c.certFile.empty() || !c.keyFile.empty())
            return "cert and key are a node's picture server's; the controller serves nothing";
    } else {
        if (c.certFile.empty() != c.keyFile.empty())
            return c.certFile.empty() ? "key is given without cert" : "cert is given without key";
        if (!ValidNodeName(c.name) || c.name == kControllerName)
            return "name is not a node's name (1 to 32 of A-Z a-z 0-9 _ -, not \"controller\")";
        if (c.token.empty()) return "a node's token is missing";
        if (!OneWord(c.token)) return "token holds a blank, '#' or a control character";
        if (!c.nodeTokens.empty()) return "node.NAME.token is for the controller";
    }
    if (!OneWord(c.user)) return "user is empty or holds a blank, '#' or a control character";
    if (!OneWord(c.password)) return "password is empty or holds a blank, '#' or a control character";
    for (const auto& [node, token] : c.nodeTokens) {
        if (!ValidNodeName(node) || node == kControllerName) return "node." + common::OnOneLine(node) +
                                                                   ".token does not name a node";
        if (!OneWord(token)) return "node." + node + ".token holds a blank, '#' or a control character";
    }
    return "";
}

// The node a controller's "node.NAME.token" key is about, or "".
std::string TokenKeyNode(const std::string& key) {
    const std::size_t prefix = sizeof kNodeKeyPrefix - 1, suffix = sizeof kNodeKeySuffix - 1;
    if (key.size() <= prefix + suffix || key.compare(0, prefix, kNodeKeyPrefix) != 0 ||
        key.compare(key.size() - suffix, suffix, kNodeKeySuffix) != 0)
        return "";
    std::string node = key.substr(prefix, key.size() - prefix - suffix);
    return ValidNodeName(node) ? node : "";
}

bool Parse(const std::string& text, const std::string& path, Credentials* out, std::string* error) {
    Credentials c;
    std::set<std::string> seen;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& words) {
        *error = path + " line " + std::to_string(number) + ": " + words;
        return false;
    };
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A comment is a line of its own, or starts at a '#' after a blank.
        for (std::size_t i = 0; i < line.size(); ++i)
            if (line[i] == '#' && (i == 0 || Blank(line[i - 1]))) {
                line.erase(i);
                break;
            }
        line = Trimmed(line);
        if (line.empty()) continue;
        std::size_t equals = line.find('=');
        if (equals == std::string::npos) return fail("not a \"key = value\" line");
        std::string key = Trimmed(line.substr(0, equals));
        std::string value = Trimmed(line.substr(equals + 1));
        if (key.empty()) return fail("no key before '='");
        std::string shown = common::Quoted(key);
        if (!seen.insert(key).second) return fail(shown + " is given twice");
        if (value.empty()) return fail(shown + " has no value");
        if (key == "broker") {
            if (!ParseBroker(value, &c.brokerHost, &c.brokerPort))
                return fail("broker " + common::Quoted(value) + " is not HOST:PORT ([ADDRESS]:PORT for IPv6) " +
                            "with a port from 1 to 65535");
        } else if (key == "ca") {
            c.caFile = value;
        } else if (key == "cert") {
            c.certFile = value;
        } else if (key == "key") {
            c.keyFile = value;
        } else if (key == "role") {
            if (value == "node")
                c.role = Role::Node;
            else if (value == "controller")
                c.role = Role::Controller;
            else
                return fail("role is neither node nor controller");
        } else if (key == "name") {
            c.name = value;
        } else if (key == "user") {
            c.user = value;
        } else if (key == "password") {
            c.password = value;
        } else if (key == "token") {
            c.token = value;
        } else if (std::string node = TokenKeyNode(key); !node.empty()) {
            c.nodeTokens[node] = value;
        } else {
            return fail("unknown key " + shown);
        }
    }
    for (const char* key : {"broker", "role", "name", "user", "password"})
        if (!seen.count(key)) {
            *error = path + ": no " + key + " = ... line";
            return false;
        }
    if (c.role == Role::Node && !seen.count("token")) {
        *error = path + ": no token = ... line (a node's)";
        return false;
    }
    if (std::string problem = Problem(c); !problem.empty()) {
        *error = path + ": " + problem;
        return false;
    }
    for (std::string* file : {&c.caFile, &c.certFile, &c.keyFile}) {
        if (file->empty()) continue;
        namespace fs = std::filesystem;
        fs::path named(*file);
        if (!named.is_absolute()) {
            std::error_code ignored;
            named = fs::absolute(fs::path(path).parent_path() / named, ignored);
        }
        *file = common::NarrowPath(named.lexically_normal());
    }
    *out = std::move(c);
    return true;
}

std::string Format(const Credentials& c) {
    std::string text = "# The rig's credentials for " + c.name +
                       ", written by quenby-rig init. Keep it private (mode 0600).\n";
    text += "broker = " + BrokerText(c) + "\n";
    if (!c.caFile.empty()) text += "ca = " + c.caFile + "\n";
    if (!c.certFile.empty()) text += "cert = " + c.certFile + "\n";
    if (!c.keyFile.empty()) text += "key = " + c.keyFile + "\n";
    text += std::string("role = ") + (c.role == Role::Controller ? "controller" : "node") + "\n";
    text += "name = " + c.name + "\n";
    text += "user = " + c.user + "\n";
    text += "password = " + c.password + "\n";
    if (c.role == Role::Node) text += "token = " + c.token + "\n";
    for (const auto& [node, token] : c.nodeTokens) text += kNodeKeyPrefix + node + kNodeKeySuffix + " = " + token + "\n";
    return text;
}

}  // namespace

bool ReadCredentials(const std::string& path, Credentials* credentials, std::string* error) {
    std::string text;
    if (!ReadPrivateFile(path, &text, error)) return false;
    return Parse(text, path, credentials, error);
}

bool WriteCredentials(const std::string& path, const Credentials& credentials, std::string* error) {
    if (std::string problem = Problem(credentials); !problem.empty()) {
        *error = "cannot write " + path + ": " + problem;
        return false;
    }
    return WriteNewFile(path, Format(credentials), Readers::Owner, error) == WriteStatus::Written;
}

}  // namespace quenby::rig
