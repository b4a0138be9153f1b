// The packet wire on a real veth end in a private namespace: which interfaces it accepts,
// that one interface carries one model at a time, and frames both ways.
#include "drivers/nicmodel/PacketWire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "gtest/gtest.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testsupport;

// Connects the adapter model to one end of a veth pair and checks which interfaces may be used,
// who may use them and whether frames pass in both directions. The test thread enters the host
// side's namespace before it looks up interfaces or starts a wire. The host end's IPv4 address has
// to be flushed first, since an interface with an address is refused. Traffic is checked by a
// capture on the camera side for sending and by the counters for receiving, both with bounded
// waits.
constexpr uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

TEST(PacketWireTest, OnlyAVethEndWithoutAddressIsAccepted) {
    LUMENAR_REQUIRE_NETNS();
    CVethLink link;
    ASSERT_TRUE(link.IsValid());
    CNamespaceScope scope(link.Host());
    ASSERT_TRUE(scope.Entered());
    // CheckInterface returns the reason for a refusal, and an empty string means that the
    // interface is accepted.
    EXPECT_NE(nicmodel::CPacketWire::CheckInterface("lo"), "");
    EXPECT_NE(nicmodel::CPacketWire::CheckInterface("no-such-if"), "");
    EXPECT_NE(nicmodel::CPacketWire::CheckInterface(link.HostInterface()).find("IPv4 address"),
              std::string::npos)
        << "the host end still has its address";
    ASSERT_TRUE(link.Host().Ip({"addr", "flush", "dev", link.HostInterface()}));
    EXPECT_EQ(nicmodel::CPacketWire::CheckInterface(link.HostInterface()), "");

    nicmodel::CNicModel first(kMac, 1 << 20);
    nicmodel::CNicModel second(kMac, 1 << 20);
    nicmodel::CPacketWire wire(first, link.HostInterface());
    // A second model on the same interface, used to show that Start refuses an interface that is
    // already carrying one.
    nicmodel::CPacketWire other(second, link.HostInterface());
    std::string error;
    ASSERT_TRUE(wire.Start(error)) << error;
    EXPECT_FALSE(other.Start(error));
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    wire.Stop();
    // Stop gives the interface up, so the wire refused before can now start.
    EXPECT_TRUE(other.Start(error)) << error;
}

TEST(PacketWireTest, FramesCrossTheLinkBothWays) {
    LUMENAR_REQUIRE_NETNS();
    CVethLink link;
    ASSERT_TRUE(link.IsValid());
    CNamespaceScope scope(link.Host());
    ASSERT_TRUE(link.Host().Ip({"addr", "flush", "dev", link.HostInterface()}));
    nicmodel::CNicModel model(kMac, 1 << 20);
    nicmodel::CPacketWire wire(model, link.HostInterface());
    std::string error;
    ASSERT_TRUE(wire.Start(error)) << error;
    // Transmit: a frame the model sends is seen by a capture on the camera side.
    CTempDir dir;
    CPacketCapture capture(link.Camera(), link.CameraInterface(), dir.Path() + "/c.pcap");
    ASSERT_TRUE(capture.Started());
    std::vector<uint8_t> frame(60, 0);
    // Sent to the broadcast address, with the model's MAC as the source in the next six bytes.
    std::memset(frame.data(), 0xFF, 6);
    std::memcpy(frame.data() + 6, kMac, 6);
    frame[12] = 0x88;
    frame[13] = 0xB5;  // local experimental EtherType
    // The frame is sent again every 10 ms, up to 100 times or about a second, because a single
    // frame could pass before the capture sees traffic.
    for (int i = 0; i < 100 && capture.Frames() == 0; ++i) {
        wire.Transmit(frame.data(), frame.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(capture.Frames(), 0u);
    EXPECT_GT(wire.Counters().framesOut, 0u);
    // Receive: the camera side's traffic reaches the model (filtered: its receiver is off).
    link.Camera().Run([&] {
        // The socket is created inside the camera's namespace, so its datagrams leave through the
        // camera's end of the link.
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        // Without this option the kernel refuses to send to a broadcast address. Broadcast also
        // needs no ARP reply, which the host end could not give without an address.
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        to.sin_addr.s_addr = htonl(0x0AD500FF);  // 10.213.0.255
        const char text[] = "hello";
        for (int i = 0; i < 3; ++i) {
            sendto(fd, text, sizeof text, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        close(fd);
    });
    // The frames arrive asynchronously, so the counter is polled for up to about a second.
    for (int i = 0; i < 100 && wire.Counters().framesIn < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(wire.Counters().framesIn, 3u);
    // This model was never configured, so frames that reach it count as filtered. framesIn shows
    // that the wire delivered them all the same.
    EXPECT_EQ(model.Counters().framesReceived, 0u);
    EXPECT_GT(model.Counters().framesFiltered, 0u);
}

}  // namespace
