// The remote-control frames: round trips, partial input, and the frames that end a
// connection; the WM_COPYDATA path bounded by its data; the command line.
#include <gtest/gtest.h>

#include "snapview/app/CommandLine.h"
#include "snapview/remote/RemoteProtocol.h"

namespace {

using namespace snapview;

// The frame is checked in two ways: cut short at each length it must ask for more, and whole it
// must give back the fields it was built from.
TEST(RemoteProtocol, RequestRoundTripAndPartialInput) {
    REMOTE_REQUEST request;
    request.name = "WM_MYMSG_WRITE_REGISTER";
    request.wParam = 0x938;
    request.lParam = -6;
    // The explicit length of 3 keeps the NUL inside the string; built from the bare literal, the
    // data would end after "a".
    request.data = std::string("a\0b", 3);
    const std::string frame = EncodeRequest(request);
    // Starts at 0, so an empty buffer also counts as unfinished, not broken. The full length is
    // left out because it decodes.
    for (size_t cut = 0; cut < frame.size(); ++cut) {
        REMOTE_REQUEST partial;
        size_t consumed = 0;
        EXPECT_EQ(DecodeRequest(frame.substr(0, cut), consumed, partial), EDecode::NeedMore) << cut;
    }
    REMOTE_REQUEST decoded;
    size_t consumed = 0;
    // The extra four bytes stand for the start of a following frame. The decoder must leave them
    // alone, so consumed equals the first frame's size and tells a caller where the next one
    // begins.
    ASSERT_EQ(DecodeRequest(frame + "SVRM", consumed, decoded), EDecode::Done);
    EXPECT_EQ(consumed, frame.size());
    EXPECT_EQ(decoded.name, request.name);
    EXPECT_EQ(decoded.wParam, 0x938);
    EXPECT_EQ(decoded.lParam, -6);
    EXPECT_EQ(decoded.data, request.data);
}

TEST(RemoteProtocol, ReplyKeepsStatusAndValueApart) {
    REMOTE_REPLY reply;
    reply.name = "WM_MYMSG_READ_REGISTER";
    reply.status = 0;
    reply.hasValue = true;
    // As a signed 32-bit number this is -6.
    reply.value = 0xFFFFFFFA;  // would read as GC_ERR_ERROR if mixed with the status
    REMOTE_REPLY decoded;
    size_t consumed = 0;
    ASSERT_EQ(DecodeReply(EncodeReply(reply), consumed, decoded), EDecode::Done);
    EXPECT_EQ(decoded.status, 0);
    EXPECT_TRUE(decoded.hasValue);
    EXPECT_EQ(decoded.value, 0xFFFFFFFAu);
    EXPECT_EQ(decoded.kind, ERemoteKind::Reply);
    // The same objects are used again, so the second decode must overwrite the kind and status
    // left by the first.
    reply.kind = ERemoteKind::Posted;
    reply.status = -8;
    ASSERT_EQ(DecodeReply(EncodeReply(reply), consumed, decoded), EDecode::Done);
    EXPECT_EQ(decoded.kind, ERemoteKind::Posted);
    EXPECT_EQ(decoded.status, -8);
}

TEST(RemoteProtocol, BrokenFrames) {
    REMOTE_REQUEST request;
    request.name = "WM_MYMSG_CONNECT";
    const std::string good = EncodeRequest(request);
    std::string badMagic = good;
    badMagic[0] = 'X';
    // Only the eight header bytes are given. The declared length alone must condemn the frame, or
    // a reader would go on waiting for a payload that is too long to accept.
    std::string tooLong = good.substr(0, 4) + std::string("\xFF\xFF\x00\x00", 4);
    // A payload whose declared parts do not fill it exactly.
    std::string trailing = good;
    // The length at byte 4 grows by one to cover the added '!'. Without that, the '!' would count
    // as the start of the next frame and this one would decode.
    trailing[4] = static_cast<char>(trailing[4] + 1);
    trailing += '!';
    std::string shortName = good;
    // The payload starts at byte 8 with the name's length; the real name has 16 characters.
    shortName[8] = static_cast<char>(200);  // a name longer than the payload
    struct CASE {
        const char* what;
        std::string bytes;
    } cases[] = {{"magic", badMagic},
                 {"too long", tooLong},
                 {"trailing bytes", trailing},
                 {"name past the payload", shortName},
                 {"magic in its first byte", "Q"}};
    for (const CASE& c : cases) {
        REMOTE_REQUEST decoded;
        size_t consumed = 0;
        EXPECT_EQ(DecodeRequest(c.bytes, consumed, decoded), EDecode::Broken) << c.what;
    }
    REMOTE_REPLY reply;
    size_t consumed = 0;
    std::string badKind = EncodeReply(REMOTE_REPLY{});
    // A reply's payload begins with its kind, and 7 is not one the decoder accepts.
    badKind[8] = 7;
    EXPECT_EQ(DecodeReply(badKind, consumed, reply), EDecode::Broken);
}

// A path is accepted when wParam is 0 and a NUL lies within the data, with at least one character
// before it. Bytes after that NUL are ignored: the 15-byte case yields the same ten characters as
// the 11-byte one.
TEST(CopyDataPath, BoundedByTheDataNeverByAMissingNul) {
    struct CASE {
        int64_t wParam;
        std::string data;
        bool ok;
        const char* path;
    } cases[] = {{0, std::string("/tmp/a.bmp\0", 11), true, "/tmp/a.bmp"},
                 {0, std::string("/tmp/a.bmp\0junk", 15), true, "/tmp/a.bmp"},
                 {0, "/tmp/unterminated.bmp", false, ""},
                 {0, std::string("\0", 1), false, ""},
                 {0, "", false, ""},
                 {1, std::string("/tmp/a.bmp\0", 11), false, ""}};
    for (const CASE& c : cases) {
        REMOTE_REQUEST request;
        request.name = "WM_COPYDATA";
        request.wParam = c.wParam;
        request.data = c.data;
        std::string path;
        EXPECT_EQ(CopyDataPath(request, path), c.ok) << c.data;
        // Checked for refused input too, so a failed call must leave the fresh string empty.
        EXPECT_EQ(path, c.path);
    }
}

// The switch counts when it is the sole argument and its case matches. With company it is dropped,
// and the other argument ends up in the ignored list.
TEST(CommandLine, EmbeddingOnlyAsTheWholeLine) {
    EXPECT_TRUE(ParseCommandLine({"-Embedding"}).embedding);
    EXPECT_FALSE(ParseCommandLine({"-Embedding", "x"}).embedding);
    EXPECT_FALSE(ParseCommandLine({"-embedding"}).embedding);
    EXPECT_FALSE(ParseCommandLine({}).embedding);
    const COMMAND_LINE shot = ParseCommandLine({"--screenshot", "main.png"});
    EXPECT_EQ(shot.screenshot, "main.png");
    EXPECT_FALSE(ParseCommandLine({"--screenshot"}).error.empty());
    EXPECT_TRUE(ParseCommandLine({"--help"}).help);
    EXPECT_EQ(ParseCommandLine({"-Embedding", "x"}).ignored, std::vector<std::string>{"x"});
}

TEST(CommandLine, PlayAndAfter) {
    const COMMAND_LINE line =
        ParseCommandLine({"--open", "0", "--play", "--screenshot", "a.png", "--after", "1.5"});
    EXPECT_TRUE(line.play);
    EXPECT_DOUBLE_EQ(line.afterSeconds, 1.5);
    EXPECT_TRUE(line.error.empty());
    // Without --after the delay is 2 seconds.
    EXPECT_DOUBLE_EQ(ParseCommandLine({"--play"}).afterSeconds, 2.0);
    // In turn: no number, a negative one, text after the number, and a number above the accepted
    // range.
    for (const char* bad : {"x", "-1", "1s", "4000"}) {
        EXPECT_FALSE(ParseCommandLine({"--after", bad}).error.empty()) << bad;
    }
    EXPECT_FALSE(ParseCommandLine({"--after"}).error.empty());
}

TEST(CommandLine, ConfigurationScreenshotNeedsADeviceToOpen) {
    const COMMAND_LINE line =
        ParseCommandLine({"--open", "0", "--bus", "Filter\\eth1", "--config-screenshot", "c.png"});
    // Comparing with "" makes a failure print the parser's message.
    EXPECT_EQ(line.error, "");
    EXPECT_EQ(line.configScreenshot, "c.png");
    EXPECT_EQ(line.open, "0");
    EXPECT_EQ(line.bus, "Filter\\eth1");
    // The two messages tell apart a missing device and a missing file name, so a caller can see
    // which argument to add.
    EXPECT_EQ(ParseCommandLine({"--config-screenshot", "c.png"}).error,
              "--config-screenshot needs --open DEVICE");
    EXPECT_EQ(ParseCommandLine({"--open", "0", "--config-screenshot"}).error,
              "--config-screenshot needs a file name");
    EXPECT_NE(std::string(kSnapviewUsage).find("--config-screenshot FILE"), std::string::npos);
}

}  // namespace
