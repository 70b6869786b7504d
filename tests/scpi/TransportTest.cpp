// Load addresses, and the serial transport over a pseudo-terminal.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "scpi/Transport.h"

namespace bms {
namespace {

TEST(LoadAddress, BadAddressesSayWhy) {
    const struct {
        const char* url;
        // A part of the error. The last two addresses are well formed and fail only on opening, so
        // there the error must name the address itself.
        const char* says;
    } cases[] = {
        {"192.168.1.20", "not a load address"},
        {"tcp://", "no host"},
        {"tcp://host:70000", "port"},
        {"tcp://host:x", "port"},
        {"serial:/dev/ttyUSB0,fast", "baud"},
        {"serial:/dev/ttyUSB0,1234", "unsupported baud"},
        {"serial:", "no port"},
        {"usbtmc:/nonexistent/usbtmc0", "usbtmc:/nonexistent/usbtmc0"},
        {"tcp://127.0.0.1:1", "tcp://127.0.0.1:1"},  // nobody listens there
    };
    for (const auto& c : cases) {
        const auto t = scpi::OpenTransport(c.url, 500);
        ASSERT_FALSE(t.ok()) << c.url;
        EXPECT_NE(t.error().find(c.says), std::string::npos) << c.url << ": " << t.error();
    }
}

TEST(SerialTransport, LinesBothWaysOverAPty) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The other end can be opened only after grantpt and unlockpt, in this order.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // Copied at once, since ptsname returns a buffer that a later call may overwrite.
    const std::string path = ::ptsname(master);
    auto t = scpi::OpenTransport("serial:" + path + ",115200", 500);
    ASSERT_TRUE(t.ok()) << t.error();
    ASSERT_TRUE((*t)->Send("*IDN?", 500).ok());
    char buffer[16] = {};
    // Five characters and the newline that Send adds make 6 bytes.
    ASSERT_EQ(::read(master, buffer, 6), 6);
    EXPECT_EQ(std::string(buffer, 6), "*IDN?\n");
    // An answer torn in two, CR LF ended, then silence.
    ASSERT_EQ(::write(master, "ACME,L", 6), 6);
    ASSERT_EQ(::write(master, "1\r\n", 3), 3);
    // Receive has to join both pieces and drop the CR LF: "ACME,L" and "1\r\n" give "ACME,L1".
    auto answer = (*t)->Receive(2000);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, "ACME,L1");
    // Silence is an error after the timeout, not an empty answer.
    EXPECT_FALSE((*t)->Receive(50).ok());
    ::close(master);
}

}  // namespace
}  // namespace bms
