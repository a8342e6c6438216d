// The simulated reader's driver entry points under hostile input. The
// sources are compiled in here (with the sanitizers in that build), since
// the module that pcscd loads never is.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>

extern "C" {
#include <ifdhandler.h>
}

#include "sim.h"

namespace {

// Every test uses this one logical unit number.
const DWORD LUN = 0x10000;

struct SimulatorTest : ::testing::Test {
    // mkdtemp replaces the X's of this template in place.
    char dir[64] = "/tmp/simtest.XXXXXX";
    std::string scenario;

    void SetUp() override
    {
        ASSERT_NE(mkdtemp(dir), nullptr);
        // The state and log files then default to "reader.state" and "reader.log" in the same
        // directory.
        scenario = std::string(dir) + "/reader";
    }
    void TearDown() override
    {
        IFDHCloseChannel(LUN);
        // This also removes the ".state.new" temporary that sim_state_save leaves only if it fails
        // midway.
        for (const char *suffix : {"", ".state", ".log", ".state.new"})
            unlink((scenario + suffix).c_str());
        rmdir(dir);
    }
    void open(const char *text)
    {
        FILE *file = fopen(scenario.c_str(), "w");
        ASSERT_NE(file, nullptr);
        fputs(text, file);
        fclose(file);
        ASSERT_EQ(IFDHCreateChannelByName(LUN, (LPSTR)scenario.c_str()), IFD_SUCCESS);
    }
    // One control exchange; the bytes past the capacity must stay untouched.
    RESPONSECODE control(DWORD code, const std::string &command, DWORD capacity,
                         std::string *answer)
    {
        // The buffer is larger than any capacity passed here (at most 599). It is filled with 0xA5
        // so that any byte written past the capacity shows up.
        unsigned char buffer[1200];
        memset(buffer, 0xA5, sizeof buffer);
        // A value no valid call would produce, so the checks below see whether the driver set
        // `returned`, and that it is 0 after a failure.
        DWORD returned = 12345;
        RESPONSECODE rv = IFDHControl(LUN, code, (PUCHAR)command.data(), command.size(), buffer,
                                      capacity, &returned);
        for (size_t i = capacity; i < sizeof buffer; i++)
            EXPECT_EQ(buffer[i], 0xA5) << "written past the capacity at " << i;
        EXPECT_LE(returned, capacity);
        if (rv != IFD_SUCCESS) {
            EXPECT_EQ(returned, 0u);
        }
        if (answer)
            answer->assign((const char *)buffer, rv == IFD_SUCCESS ? returned : 0);
        return rv;
    }
};

TEST_F(SimulatorTest, RandomCommandsStayInsideTheCapacity)
{
    // The same three scenarios all see the same sequence, since the generator is reseeded with 42
    // each time. Commands are 0 to 599 bytes long, about a quarter of them 0x58. Capacities are 0
    // to 599, and half the codes are the vendor code.
    for (const char *text : {"", "garbage=3\n", "truncate.*=1\nstatus.58=16\n"}) {
        open(text);
        std::mt19937 random(42);
        for (int round = 0; round < 1000; round++) {
            std::string command(random() % 600, '\0');
            for (char &c : command)
                c = (char)(random() % 4 == 0 ? 0x58 : random());
            DWORD capacity = random() % 600;
            DWORD code = random() % 2 ? (DWORD)SIM_VENDOR_CODE : (DWORD)random();
            RESPONSECODE rv = control(code, command, capacity, nullptr);
            EXPECT_TRUE(rv == IFD_SUCCESS || rv == IFD_ERROR_INSUFFICIENT_BUFFER ||
                        rv == IFD_ERROR_NOT_SUPPORTED)
                << rv;
        }
        // The channel is closed before the next scenario reopens the same unit number.
        IFDHCloseChannel(LUN);
    }
}

TEST_F(SimulatorTest, RegisterHoldsAtMost256Bytes)
{
    open("");
    std::string answer;
    // A three-byte header plus 256 data bytes, exactly SIM_REGISTER_CAPACITY. The 257-byte variant
    // below is refused.
    std::string full = std::string("\x58\x0D\x07", 3) + std::string(256, '\x5A');
    ASSERT_EQ(control(SIM_VENDOR_CODE, full, 260, &answer), IFD_SUCCESS);
    EXPECT_EQ(answer, std::string("\0", 1));
    ASSERT_EQ(control(SIM_VENDOR_CODE, full + "\x01", 260, &answer), IFD_SUCCESS);
    EXPECT_EQ(answer, "\x01");  // refused, register unchanged
    // A stored 256 bytes plus the leading zero byte makes 257. That fits a capacity of 260, but a
    // capacity of 256 must fail.
    ASSERT_EQ(control(SIM_VENDOR_CODE, std::string("\x58\x0E\x07", 3), 260, &answer),
              IFD_SUCCESS);
    EXPECT_EQ(answer, std::string("\0", 1) + std::string(256, '\x5A'));
    ASSERT_EQ(control(SIM_VENDOR_CODE, std::string("\x58\x0E\x07", 3), 256, &answer),
              IFD_ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(SimulatorTest, MalformedScenarioAndStateLinesAreSkipped)
{
    // Each line before the final features line is malformed in some way: bad hex, a value over 32
    // bits, an empty key, a 5000-character line, or a 3000-byte text value beyond
    // SIM_BYTES_CAPACITY.
    std::string text = "features=zz\nfeatures=1FFFFFFFF\nitem.100=41\nitem.01=4\nstatus.=01\n"
                       "truncate.50=-1\nattr.7FFF0001=@\nfail.50=0\natr=\n=\n.\nstate.x=y\n"
                       "features=00000001\n" +
                       std::string(5000, 'k') + "\nitem.02=@" + std::string(3000, 'x') + "\n";
    open(text.c_str());
    FILE *state = fopen((scenario + ".state").c_str(), "w");
    ASSERT_NE(state, nullptr);
    // reg.1FF is out of range, reg.= has no address, reg.05 has an odd digit and leds has the
    // wrong length. The reg.06 line exceeds the 1024-character line buffer, so its rest must be
    // discarded without swallowing reg.07.
    fprintf(state, "reg.1FF=01\nreg.=01\nreg.05=0\nleds=01\nreg.06=%s\nreg.07=AB\n",
            std::string(2000, 'F').c_str());
    fclose(state);
    std::string answer;
    ASSERT_EQ(control(SIM_VENDOR_CODE, "P", 5, &answer), IFD_SUCCESS);
    EXPECT_EQ(answer, std::string("\0\0\0\0\x01", 5));  // only the last, valid line counts
    ASSERT_EQ(control(SIM_VENDOR_CODE, std::string("\x58\x0E\x07", 3), 260, &answer),
              IFD_SUCCESS);
    // Only AB, from reg.07, comes back, after a zero byte.
    EXPECT_EQ(answer, std::string("\0\xAB", 2));
    ASSERT_EQ(control(SIM_VENDOR_CODE, std::string("\x58\x20\x01", 3), 260, &answer),
              IFD_SUCCESS);
    EXPECT_EQ(answer, std::string("\0Norvane", 8));
}

TEST_F(SimulatorTest, AttributesRespectTheCallersLength)
{
    // "@Acme" gives 4 bytes and the answer carries a trailing NUL, so 5 bytes are needed. A length
    // of 4 must fail and leave `value` untouched. An unknown tag gives IFD_ERROR_TAG, and a unit
    // number with no open channel gives IFD_COMMUNICATION_ERROR.
    open("attr.00010100=@Acme\n");
    unsigned char value[16];
    memset(value, 0xA5, sizeof value);
    DWORD length = 4;
    EXPECT_EQ(IFDHGetCapabilities(LUN, 0x00010100, &length, value), IFD_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(value[0], 0xA5);
    length = 5;
    ASSERT_EQ(IFDHGetCapabilities(LUN, 0x00010100, &length, value), IFD_SUCCESS);
    EXPECT_EQ(std::string((const char *)value, length), std::string("Acme\0", 5));
    EXPECT_EQ(value[5], 0xA5);
    length = sizeof value;
    EXPECT_EQ(IFDHGetCapabilities(LUN, 0x12345678, &length, value), IFD_ERROR_TAG);
    EXPECT_EQ(IFDHGetCapabilities(LUN + 1, 0x00010100, &length, value), IFD_COMMUNICATION_ERROR);
}

}  // namespace
