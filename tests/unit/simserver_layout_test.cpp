// A laid-out simulated server seen from inside fcsim-run's namespace: the
// files the program reads, the log that persists between runs, the stand-in
// flash engine, and a host that stays untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/sim_server.h"

namespace {

const char kTwoAdapters[] = R"(
release-file = redhat
release = Red Hat Enterprise Linux Server release 6.0 (Santiago)
engine-exit = 2

[library brocade]
file = /usr/lib/libfcsim_bfa.so

[vendor-library]
file = /lib/cim/bfahbaapi.so

[adapter]
name = Brocade-1860-0
pci = 0000:05:00.0
ids = 1657:0013
subsystem = 1657:0014

[adapter]
name = Brocade-1860-1
pci = 0000:07:00.1
bridge = 0000:00:03.0
ids = 1657:0017
subsystem = 1657:0014
)";

// What stat says of a host path, to show it unchanged after the runs.
std::string HostState(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return "absent";
  return std::to_string(st.st_ino) + "/" + std::to_string(st.st_size) + "/" + std::to_string(st.st_mtime);
}

TEST(SimServerTest, ProgramSeesTheServerAndTheLogPersists) {
  if (!SimServer::NamespacesAvailable()) GTEST_SKIP() << "no private mount namespaces here";
  const char* hostPaths[] = {"/etc/hba.conf", "/etc/redhat-release", "/var/zvr", "/usr/lib/libfcsim_bfa.so",
                             "/lib/cim"};
  std::string before;
  for (const char* p : hostPaths) before += HostState(p) + " ";

  SimServer server;
  ASSERT_TRUE(server.Layout(kTwoAdapters, "<tarvel_fchba_reference/>\n")) << server.Error();
  SimRun look = server.Run({"/bin/sh", "-c",
                            "pwd; cat /etc/hba.conf /etc/redhat-release; "
                            "find /sys -name subsystem_vendor | grep -i -e '0000:07:\\(\\w\\)*\\.1'; "
                            "cat /sys/devices/pci0000:00/0000:00:03.0/0000:07:00.1/device; "
                            "test -f /usr/lib/libfcsim_bfa.so && test -f /lib/cim/bfahbaapi.so && echo libraries; "
                            "test -e /etc/SuSE-release || echo no-suse; "
                            "test -n \"$FCSIM_SCENARIO\" || echo no-override; "
                            "ls reference.xml bfa_boot_fw; "
                            "mkdir -p /var/zvr && echo first >> /var/zvr/Component.log; "
                            "echo to-stderr >&2; exit 9"});
  ASSERT_FALSE(look.SetupFailed()) << look.err;
  EXPECT_EQ(9, look.exitCode);
  EXPECT_EQ(server.ServerDir() + "/package\n"
            "# HBA API libraries of the simulated server\n"
            "brocade\t/usr/lib/libfcsim_bfa.so\n"
            "Red Hat Enterprise Linux Server release 6.0 (Santiago)\n"
            "/sys/devices/pci0000:00/0000:00:03.0/0000:07:00.1/subsystem_vendor\n"
            "0x0017\n"
            "libraries\n"
            "no-suse\n"
            "no-override\n"
            "bfa_boot_fw\nreference.xml\n",
            look.out);
  EXPECT_EQ("to-stderr\n", look.err);

  // The log persists between runs, and the flash engine appends its output to it.
  SimRun flash = server.Run({"/bin/sh", "-c",
                             "echo second >> /var/zvr/Component.log; cp ./noioctl/bcu .; chmod 777 ./bcu; "
                             "./bcu boot --update bfa_boot_fw -a 1>> /var/zvr/Component.log "
                             "2>> /var/zvr/Component.log 3>> /var/zvr/Component.log"});
  ASSERT_FALSE(flash.SetupFailed()) << flash.err;
  EXPECT_EQ(2, flash.exitCode) << "engine-exit";
  std::string log = server.Log();
  EXPECT_EQ(0u, log.find("first\nsecond\nSimulated flash engine, noioctl build\n")) << log;
  EXPECT_NE(std::string::npos, log.find("Finished with exit code 2\n")) << log;
  EXPECT_NE(std::string::npos, log.find("fcsim: no hardware")) << "stderr line: " << log;
  EXPECT_EQ("noioctl boot --update bfa_boot_fw -a\n", server.PackageFile("engine-calls.txt"));

  std::string after;
  for (const char* p : hostPaths) after += HostState(p) + " ";
  EXPECT_EQ(before, after) << "the host changed";
}

TEST(SimServerTest, LayoutReportsScenarioMistakes) {
  SimServer server;
  EXPECT_FALSE(server.Layout("[library a]\nfile = /opt/a.so\n"));
  EXPECT_NE(std::string::npos, server.Error().find("below /usr/lib")) << server.Error();
  SimServer other;
  EXPECT_FALSE(other.Layout("[adapter]\nname = x\n"));
  EXPECT_NE(std::string::npos, other.Error().find("adapter 1: say which library")) << other.Error();
}

}  // namespace
