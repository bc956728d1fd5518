// `olkd-role fabric`: the fabric's state in words and as JSON.
#include "olkd_role_fabric.hpp"

#include <gtest/gtest.h>

using namespace olkd_role;
using olkd_proto::fabric_state;

namespace {

fabric_state locked_fabric()
{
    fabric_state s;
    s.switch_name = "s1";
    s.prefix = "/olkd/fabric/";
    s.distribution = true;
    s.revision = 42;
    s.lock = olkd_proto::fabric_lock{"s2", "al\"ice", 1000, "0123456789ab"};
    s.members = {{"s1", 42, 0}, {"s2", 40, 2}};
    return s;
}

TEST(FabricWords, TheSettingTheLastCommitTheLockAndEachMember)
{
    EXPECT_EQ(fabric_words(locked_fabric()),
              "switch s1 of the fabric /olkd/fabric/\n"
              "distribution: on\n"
              "last commit: revision 42\n"
              "lock: held by al\"ice (uid 1000, session 0123456789ab) on s2\n"
              "members (applied revision, revisions behind the last commit):\n"
              "  s1 42 0\n"
              "  s2 40 2\n");
    fabric_state fresh;
    fresh.switch_name = "s\x1b";
    fresh.prefix = "/p/";
    EXPECT_EQ(fabric_words(fresh), "switch s\\x1B of the fabric /p/\n"
                                   "distribution: off\n"
                                   "last commit: none\n"
                                   "lock: free\n"
                                   "members (applied revision, revisions behind the last commit):\n");
    EXPECT_EQ(fabric_words({}), "this olkd-sim is in no fabric (it runs without --fabric)\n");
}

TEST(FabricJson, OneObject)
{
    EXPECT_EQ(fabric_json(locked_fabric()),
              "{\"switch\": \"s1\", \"prefix\": \"/olkd/fabric/\", \"distribution\": true, "
              "\"revision\": 42, \"lock\": {\"switch\": \"s2\", \"user\": \"al\\\"ice\", "
              "\"uid\": 1000, \"session\": \"0123456789ab\"}, \"members\": [{\"name\": \"s1\", "
              "\"applied\": 42, \"lag\": 0}, {\"name\": \"s2\", \"applied\": 40, \"lag\": 2}]}\n");
    fabric_state free;
    free.switch_name = "s1";
    free.prefix = "/p/";
    EXPECT_EQ(fabric_json(free), "{\"switch\": \"s1\", \"prefix\": \"/p/\", \"distribution\": "
                                 "false, \"revision\": 0, \"lock\": null, \"members\": []}\n");
    EXPECT_EQ(fabric_json({}), "{\"switch\": null}\n");
}

} // namespace
