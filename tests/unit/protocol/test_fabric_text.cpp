// The fabric read's text answer: what the encoder writes, the round trip, and the
// answers the decoder refuses.
#include "olkd_fabric_text.hpp"

#include <gtest/gtest.h>

using namespace olkd_proto;

namespace {

TEST(FabricText, TheEncoderWritesTheLinesOfTheGrammar)
{
    fabric_state s;
    s.switch_name = "s 1";
    s.prefix = "/olkd/fabric/";
    s.distribution = true;
    s.revision = 42;
    s.lock = fabric_lock{"s2", "alice%", 1000, "0123456789ab"};
    s.members = {{"s 1", 42, 0}, {"s2", 40, 2}};
    EXPECT_EQ(encode_fabric_state(s), "switch s%201 /olkd/fabric/\n"
                                      "distribution on\n"
                                      "revision 42\n"
                                      "lock s2 alice%25 1000 0123456789ab\n"
                                      "member s%201 42 0\n"
                                      "member s2 40 2\n");
    EXPECT_EQ(encode_fabric_state({}), "switch % %\n") << "in no fabric";
}

TEST(FabricText, WhatIsWrittenReadsBackAsItWas)
{
    fabric_state none, unlocked, locked;
    unlocked.switch_name = "edge-1";
    unlocked.prefix = "/p/";
    unlocked.members = {{"edge-1", 7, 0}};
    locked = unlocked;
    locked.distribution = true;
    locked.revision = 9;
    locked.lock = fabric_lock{"edge-2", "", 0, "ffffffffffff"};
    locked.members = {{"edge-1", 7, 2}, {"edge-2", 9, 0}};
    for (const fabric_state &s : {none, unlocked, locked}) {
        fabric_state read;
        EXPECT_EQ(decode_fabric_state(encode_fabric_state(s), read), "");
        EXPECT_EQ(read, s);
    }
}

TEST(FabricText, AnAnswerOutOfTheGrammarIsRefused)
{
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"", "the answer does not end with a line end"},
        {"switch s1 /p/", "the answer does not end with a line end"},
        {"switch s1 /p/\ndistribution on\n", "the answer ends before its revision line"},
        {"distribution on\n", "line 1: not a line of the fabric's state here: distribution%20on"},
        {"switch s1 /p/\ndistribution maybe\n",
         "line 2: not a line of the fabric's state here: distribution%20maybe"},
        {"switch s1 /p/\ndistribution on\nrevision x\n",
         "line 3: not a line of the fabric's state here: revision%20x"},
        {"switch s1 /p/\ndistribution on\nrevision 1\nmember s1 1 0\nlock s1 u 0 d\n",
         "line 5: not a line of the fabric's state here: lock%20s1%20u%200%20d"},
        {"switch s1 /p/\ndistribution on\nrevision 1\nlock s1 u -1 d\n",
         "line 4: not a uid: lock%20s1%20u%20-1%20d"},
        {"switch s1 /p/\ndistribution on\nrevision 1\nmember s1 one 0\n",
         "line 4: not a revision: member%20s1%20one%200"},
        {"switch s%1 /p/\n", "line 1: a field does not decode: switch%20s%251%20/p/"},
        {"switch % %\ndistribution on\n",
         "line 2: not a line of the fabric's state here: distribution%20on"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        fabric_state read;
        EXPECT_EQ(decode_fabric_state(c.text, read), c.error);
    }
}

} // namespace
