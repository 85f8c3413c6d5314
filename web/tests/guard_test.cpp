// Who may ask: the Host, token and Origin checks as tables; how a request's
// media type and Range are read; what the ready line offers to open; when
// the status answer is made again.
#include "common/http/byte_range.h"
#include "common/http/guard.h"
#include "web/cached_text.h"
#include "common/http/media_type.h"
#include "web/options.h"
#include "web/pictures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace quenby::web {
namespace {

using namespace quenby::http;

// Runs the request guard, option parser, media type and Range readers, picture list, cached text
// and address builder as plain calls, with no socket or server started. Settings() gives the guard
// tests their common ground: port 8080, one extra host name and a token chosen by the test, where
// an empty token stands for a server that asks for none. Tables hold an input and its expected
// answer, and their loops use EXPECT with the input streamed in, so one run reports all rows that
// differ instead of stopping at the first. Each test builds its own objects and leaves nothing for
// the next.
GuardSettings Settings(std::string token = "") {
    GuardSettings settings;
    settings.port = 8080;
    settings.token = std::move(token);
    settings.hostNames = {"camera.lan"};
    return settings;
}

TEST(WebGuard, HostMustNameThisServer) {
    struct Case {
        const char* host;
        bool named;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", true},
        {"localhost:8080", true},
        {"LOCALHOST:8080", true},
        {"192.168.1.20:8080", true},
        {"[::1]:8080", true},
        {"camera.lan:8080", true},
        {"Camera.LAN:8080", true},
        // A name an attacker's DNS points at 127.0.0.1 (rebinding).
        {"evil.example:8080", false},
        {"127.0.0.1.evil.example:8080", false},
        {"localhost.evil.example:8080", false},
        {"127.0.0.1:8081", false},
        {"127.0.0.1", false},  // port 80 implied
        {"127.0.0.1:", false},
        {"127.0.0.1:08080x", false},
        {"", false},
        {":8080", false},
        {"[::1", false},
        {"[evil.example]:8080", false},
        {"256.0.0.1:8080", false},
        {"1.2.3:8080", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HostNamesServer(Settings(), c.host), c.named) << c.host;
    }
    GuardSettings https = Settings();
    https.port = 443;
    https.tls = true;
    EXPECT_TRUE(HostNamesServer(https, "127.0.0.1"));
}

TEST(WebGuard, ChecksInOrderHostTokenOrigin) {
    struct Case {
        const char* what;
        const char* method;
        const char* host;
        const char* origin;  // null: absent
        const char* token;   // null: absent
        Verdict verdict;
    };
    const std::string secret = "0123456789abcdef0123456789abcdef";
    // Holds the whole secret plus one character, so a comparison that stops at the secret's length
    // would wrongly accept it.
    const std::string longer = secret + "0";
    const Case cases[] = {
        {"read with token", "GET", "127.0.0.1:8080", nullptr, secret.c_str(), Verdict::Allowed},
        {"read without token", "GET", "127.0.0.1:8080", nullptr, nullptr, Verdict::NoToken},
        {"read with empty token", "GET", "127.0.0.1:8080", nullptr, "", Verdict::NoToken},
        {"read with wrong token", "GET", "127.0.0.1:8080", nullptr, "0123456789abcdef0123456789abcdeX",
         Verdict::WrongToken},
        {"token prefix", "GET", "127.0.0.1:8080", nullptr, "0123456789abcdef", Verdict::WrongToken},
        {"token longer", "GET", "127.0.0.1:8080", nullptr, longer.c_str(), Verdict::WrongToken},
        {"bad host before token", "GET", "evil.example:8080", nullptr, nullptr, Verdict::BadHost},
        {"change, own origin", "POST", "127.0.0.1:8080", "http://127.0.0.1:8080", secret.c_str(), Verdict::Allowed},
        {"change, no origin", "POST", "127.0.0.1:8080", nullptr, secret.c_str(), Verdict::BadOrigin},
        {"change, other origin", "POST", "127.0.0.1:8080", "http://evil.example", secret.c_str(), Verdict::BadOrigin},
        {"change, null origin", "DELETE", "127.0.0.1:8080", "null", secret.c_str(), Verdict::BadOrigin},
        {"change, https origin to http", "POST", "127.0.0.1:8080", "https://127.0.0.1:8080", secret.c_str(),
         Verdict::BadOrigin},
        {"change, origin of other port", "POST", "127.0.0.1:8080", "http://127.0.0.1:8081", secret.c_str(),
         Verdict::BadOrigin},
    };
    for (const Case& c : cases) {
        RequestHeaders request;
        request.method = c.method;
        request.host = c.host;
        // Absence travels in the flag, apart from the text, so a header sent empty differs from
        // one not sent. The fallback to "" is also needed because a std::string may not be built
        // from a null pointer.
        request.hasOrigin = c.origin != nullptr;
        request.origin = c.origin ? c.origin : "";
        request.hasToken = c.token != nullptr;
        request.token = c.token ? c.token : "";
        EXPECT_EQ(Check(Settings(secret), request), c.verdict) << c.what;
    }
}

TEST(WebGuard, LoopbackWithoutTokenStillChecksHostAndOrigin) {
    // The fields are filled by position: method, host, origin, token, hasOrigin, hasToken.
    // Swapping two of the same type in RequestHeaders would still compile and quietly change what
    // these requests say.
    RequestHeaders read{"GET", "127.0.0.1:8080", "", "", false, false};
    EXPECT_EQ(Check(Settings(), read), Verdict::Allowed);
    RequestHeaders rebound{"GET", "evil.example:8080", "", "", false, false};
    EXPECT_EQ(Check(Settings(), rebound), Verdict::BadHost);
    // Listening on loopback does not keep out a page from another site, since the user's own
    // browser can post to 127.0.0.1. So the Origin is still checked when no token is set.
    RequestHeaders forged{"POST", "127.0.0.1:8080", "http://evil.example", "", true, false};
    EXPECT_EQ(Check(Settings(), forged), Verdict::BadOrigin);
}

TEST(WebGuard, SameSecret) {
    EXPECT_TRUE(SameSecret("abcdef", "abcdef"));
    EXPECT_FALSE(SameSecret("abcdef", "abcdeF"));
    EXPECT_FALSE(SameSecret("abcdef", "abcde"));
    EXPECT_FALSE(SameSecret("abcdef", "abcdefabcdef"));  // a repeat of the secret is not it
    EXPECT_FALSE(SameSecret("abcdef", ""));
    // Two empty strings are equal but do not count as the same secret, so an unset secret cannot
    // be met by an empty token.
    EXPECT_FALSE(SameSecret("", ""));
}

TEST(WebGuard, NewTokensAreLongAndDiffer) {
    std::string first = NewToken(), second = NewToken();
    EXPECT_EQ(first.size(), 64u);
    EXPECT_NE(first, second);
}

TEST(WebGuard, LoopbackAddresses) {
    for (const char* address : {"127.0.0.1", "127.1.2.3", "localhost", "::1", "[::1]"}) {
        EXPECT_TRUE(IsLoopback(address)) << address;
    }
    for (const char* address : {"0.0.0.0", "::", "[::]", "192.168.1.2", "127.0.0.1.evil.example", ""}) {
        EXPECT_FALSE(IsLoopback(address)) << address;
    }
}

TEST(WebOptions, ListenForms) {
    struct Case {
        const char* listen;
        bool ok;
        const char* address;
        int port;
    };
    // A missing port becomes 8080 and a missing address 127.0.0.1. IPv6 needs brackets, because in
    // a bare "::1" the last colon could as well begin a port. Ports run from 1 to 65535, so 0 and
    // 65536 fail, as do an empty port and trailing letters.
    const Case cases[] = {
        {"127.0.0.1:9000", true, "127.0.0.1", 9000}, {"0.0.0.0", true, "0.0.0.0", 8080},
        {":9001", true, "127.0.0.1", 9001},          {"[::]:9002", true, "[::]", 9002},
        {"[::1]", true, "[::1]", 8080},              {"::1", false, "", 0},
        {"127.0.0.1:0", false, "", 0},               {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:", false, "", 0},                {"127.0.0.1:80a", false, "", 0},
    };
    for (const Case& c : cases) {
        ParsedOptions parsed = ParseOptions({"--listen", c.listen});
        EXPECT_EQ(parsed.what == ParsedOptions::Run, c.ok) << c.listen << ": " << parsed.error;
        // Refused rows carry placeholder values for address and port, so these are compared only
        // when the line was both expected to parse and did.
        if (c.ok && parsed.what == ParsedOptions::Run) {
            EXPECT_EQ(parsed.settings.address, c.address) << c.listen;
            EXPECT_EQ(parsed.settings.port, c.port) << c.listen;
        }
    }
    EXPECT_EQ(ParseOptions({"--tls-cert", "a.pem"}).what, ParsedOptions::Bad);
    EXPECT_EQ(ParseOptions({"--lapse-dir", "a%b"}).what, ParsedOptions::Bad);
    EXPECT_EQ(ParseOptions({"--bogus"}).what, ParsedOptions::Bad);
}

TEST(WebOptions, EachOptionTakesItsValue) {
    // Mixes the "--name=value" and "--name value" spellings, which must mean the same.
    // --allow-host adds to a list in the order given instead of replacing the earlier name.
    ParsedOptions parsed =
        ParseOptions({"--listen=0.0.0.0:9443", "--token-file", "token.txt", "--allow-host", "camera.lan",
                      "--allow-host=cam", "--tls-cert", "c.pem", "--tls-key", "k.pem", "--lapse-dir", "frames"});
    ASSERT_EQ(parsed.what, ParsedOptions::Run) << parsed.error;
    EXPECT_EQ(parsed.settings.address, "0.0.0.0");
    EXPECT_EQ(parsed.settings.port, 9443);
    EXPECT_EQ(parsed.tokenFile, "token.txt");
    EXPECT_EQ(parsed.settings.hostNames, (std::vector<std::string>{"camera.lan", "cam"}));
    EXPECT_EQ(parsed.settings.tlsCert, "c.pem");
    EXPECT_EQ(parsed.settings.tlsKey, "k.pem");
    EXPECT_EQ(parsed.settings.lapseDirectory, "frames");
}

TEST(WebOptions, BadLinesSayWhatIsWrong) {
    // Messages are compared whole, so a change of wording has to be made here too. A missing value
    // and an empty one are separate mistakes: "--listen" at the end of the line needs a value,
    // while "--allow-host=" needs a name.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"serve"}, "unexpected argument 'serve'"},
        {{"--listen"}, "--listen needs a value"},
        {{"--listen", "host:http"}, "--listen needs ADDRESS[:PORT] (a port from 1 to 65535), not 'host:http'"},
        {{"--allow-host="}, "--allow-host needs a name"},
        {{"--lapse-dir", ""}, "--lapse-dir needs a directory"},
        {{"--lapse-dir", "a%b"}, "--lapse-dir may not contain '%'"},
        {{"--tls-key", "k.pem"}, "--tls-cert and --tls-key go together"},
        // The first mistake is told, not the last.
        {{"--listen", "x:0", "--bogus"}, "--listen needs ADDRESS[:PORT] (a port from 1 to 65535), not 'x:0'"},
    };
    for (const auto& [args, error] : cases) {
        ParsedOptions parsed = ParseOptions(args);
        EXPECT_EQ(parsed.what, ParsedOptions::Bad) << ::testing::PrintToString(args);
        EXPECT_EQ(parsed.error, error) << ::testing::PrintToString(args);
    }
    // Help and version win over a mistake that stands before them, so an error may not settle the
    // outcome until the rest of the line has been looked at.
    EXPECT_EQ(ParseOptions({"--bogus", "--help"}).what, ParsedOptions::Help);
    EXPECT_EQ(ParseOptions({"--listen", "x:0", "--version"}).what, ParsedOptions::Version);
}

TEST(WebMediaType, OnlyJsonWithParametersIsJson) {
    // The type is compared whole, up to any ';' and without surrounding spaces or regard to case.
    // A prefix match would let application/jsonx and application/json-seq through.
    const std::pair<const char*, bool> cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"Application/JSON;charset=UTF-8", true},
        {"  application/json  ", true},
        {"application/json ;q=1", true},
        {"application/jsonx", false},
        {"application/json-seq", false},
        {"application/json/x", false},
        {"application/", false},
        {"application", false},
        {"text/json", false},
        {"application/x-json", false},
        {"", false},
        {"application/json,text/plain", false},
    };
    for (const auto& [type, json] : cases) EXPECT_EQ(http::IsJsonMediaType(type), json) << type;
}

TEST(WebByteRange, OneRangeIsServedOthersAreIgnored) {
    struct Case {
        const char* header;
        http::ByteRange::Kind kind;
        std::uint64_t first, last;
        const char* contentRange;
    };
    const std::uint64_t length = 1000;
    // Both ends are inclusive, so the last byte of 1000 is 999. A suffix counts back from the end:
    // -100 gives 1000 - 100 = 900 to 999, and -5000 is cut to the whole length. A start at or past
    // the end, or a suffix of 0, is unsatisfiable. A reversed range, or a number too big for 64
    // bits, counts as unreadable and is ignored, not wrapped.
    const Case cases[] = {
        {"bytes=0-99", http::ByteRange::Part, 0, 99, "bytes 0-99/1000"},
        {"bytes=900-", http::ByteRange::Part, 900, 999, "bytes 900-999/1000"},
        {"bytes=-100", http::ByteRange::Part, 900, 999, "bytes 900-999/1000"},
        {"bytes=-5000", http::ByteRange::Part, 0, 999, "bytes 0-999/1000"},
        {"bytes=990-5000", http::ByteRange::Part, 990, 999, "bytes 990-999/1000"},
        {"Bytes = 5-5", http::ByteRange::Part, 5, 5, "bytes 5-5/1000"},
        {"bytes=1000-", http::ByteRange::Unsatisfiable, 0, 0, "bytes */1000"},
        {"bytes=5000-6000", http::ByteRange::Unsatisfiable, 0, 0, "bytes */1000"},
        {"bytes=-0", http::ByteRange::Unsatisfiable, 0, 0, "bytes */1000"},
        // Not readable, another unit, or several ranges: the whole file.
        {"bytes=x", http::ByteRange::Whole, 0, 0, "bytes */1000"},
        {"bytes=9-1", http::ByteRange::Whole, 0, 0, "bytes */1000"},
        {"bytes=0-1,5-9", http::ByteRange::Whole, 0, 0, "bytes */1000"},
        {"items=0-1", http::ByteRange::Whole, 0, 0, "bytes */1000"},
        {"bytes=-", http::ByteRange::Whole, 0, 0, "bytes */1000"},
        {"bytes=99999999999999999999-", http::ByteRange::Whole, 0, 0, "bytes */1000"},
        {"", http::ByteRange::Whole, 0, 0, "bytes */1000"},
    };
    for (const Case& c : cases) {
        http::ByteRange range = http::ReadRange(c.header, length);
        EXPECT_EQ(range.kind, c.kind) << c.header;
        // Only a Part has meaningful ends; for the other kinds the zeros in the table are filler.
        if (c.kind == http::ByteRange::Part) {
            EXPECT_EQ(range.first, c.first) << c.header;
            EXPECT_EQ(range.last, c.last) << c.header;
        }
        EXPECT_EQ(http::ContentRange(range, length), c.contentRange) << c.header;
    }
    // An empty file has no byte 0, so even the widest range cannot be met.
    EXPECT_EQ(http::ReadRange("bytes=0-", 0).kind, http::ByteRange::Unsatisfiable);
}

TEST(WebPictures, IdsAreTokensThatNoOtherRunGives) {
    // Two lists, each with a fresh prefix, stand in for two runs of the server.
    PictureList first(NewPicturePrefix()), second(NewPicturePrefix());
    std::string a = first.Add("a.jpg", 1).id, b = first.Add("b.jpg", 2).id, c = second.Add("c.jpg", 3).id;
    for (const std::string& id : {a, b, c}) {
        EXPECT_FALSE(id.empty());
        // Letters and digits alone can stand in a URL path without escaping. The cast matters
        // because std::isalnum is undefined for a negative char.
        for (char ch : id) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) != 0) << id;
    }
    EXPECT_NE(a, b);
    // Both are the first id of their list, so only the prefix can keep them apart.
    EXPECT_NE(a, c);
    EXPECT_EQ(first.Find(b)->path, "b.jpg");
    EXPECT_FALSE(second.Find(a).has_value());
}

// Made once for many reads, again after each change, and never kept when a
// change came while it was being made: that text already holds the old state.
TEST(WebCachedText, IsMadeAgainOnlyAfterAChange) {
    int state = 1, made = 0;
    std::function<void()> whileMaking;
    CachedText text([&] {
        ++made;
        // The state is read before the hook runs, so a change made by the hook comes too late for
        // this text.
        std::string now = std::to_string(state);
        // The hook is cleared before it is called, so it fires for one making only; otherwise each
        // later making would change the state again and no text would ever be kept. It calls
        // Changed() from inside Get() on the same thread, so Get() must not hold a plain mutex
        // that Changed() needs while it makes the text.
        if (whileMaking) std::exchange(whileMaking, nullptr)();
        return now;
    });
    EXPECT_EQ(*text.Get(), "1");
    EXPECT_EQ(*text.Get(), "1");
    EXPECT_EQ(made, 1);

    state = 2;
    text.Changed();
    EXPECT_EQ(*text.Get(), "2");
    EXPECT_EQ(*text.Get(), "2");
    EXPECT_EQ(made, 2);

    whileMaking = [&] {
        state = 3;
        text.Changed();
    };
    state = 4;
    text.Changed();
    EXPECT_EQ(*text.Get(), "4") << "the reader that made it gets what it made";
    EXPECT_EQ(*text.Get(), "3") << "the text made across a change was kept";
    EXPECT_EQ(*text.Get(), "3");
    // The first two makings gave "1" and "2". The third read 4 and was overtaken by the hook, so
    // its text was returned but not kept; the fourth gave "3", which served the last read as well.
    EXPECT_EQ(made, 4);
}

TEST(WebOptions, TheReadyLineOffersTheMachinesOwnAddresses) {
    struct Case {
        const char* address;
        std::vector<std::string> interfaces, hostNames;
        bool withToken;
        std::vector<std::string> urls;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", {"192.168.1.20"}, {}, true, {"http://127.0.0.1:8080/#token=0123456789abcdef"}},
        {"0.0.0.0", {"192.168.1.20", "10.0.0.5"}, {}, true,
         {"http://192.168.1.20:8080/#token=0123456789abcdef", "http://10.0.0.5:8080/#token=0123456789abcdef"}},
        {"0.0.0.0", {"192.168.1.20"}, {}, false, {"http://192.168.1.20:8080/"}},
        {"[::]", {"192.168.1.20", "2001:db8::7"}, {}, false,
         {"http://192.168.1.20:8080/", "http://[2001:db8::7]:8080/"}},
        {"0.0.0.0", {"192.168.1.20"}, {"camera.lan"}, false,
         {"http://camera.lan:8080/", "http://192.168.1.20:8080/"}},
        {"0.0.0.0", {}, {}, false, {"http://127.0.0.1:8080/"}},
        {"192.168.1.20", {"10.0.0.5"}, {}, false, {"http://192.168.1.20:8080/"}},
    };
    for (const Case& c : cases) {
        ServerSettings settings;
        settings.address = c.address;
        settings.hostNames = c.hostNames;
        // Set for all rows, so that withToken alone decides whether the token shows in the
        // address.
        settings.token = "0123456789abcdef";
        EXPECT_EQ(OpenUrls(settings, 8080, false, c.interfaces, c.withToken), c.urls) << c.address;
        for (const std::string& url : OpenUrls(settings, 8080, false, c.interfaces, c.withToken)) {
            EXPECT_EQ(url.find("THIS-MACHINE"), std::string::npos) << url;
        }
    }
}

}  // namespace
}  // namespace quenby::web
