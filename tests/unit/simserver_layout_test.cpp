// SPDX-License-Identifier: Apache-2.0
// A laid-out simulated server seen from inside fcsim-run's namespace: the
// files the program reads, the log that persists between runs, the stand-in
// flash engine, and a host that stays untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/sim_server.h"
#include "support/temp_dir.h"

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

// Only the server's directory can be written under fcsim-run: the rest of the
// host's file system is read-only, and /tmp, /run and the home directory are
// the server's own. A report path written like an option lands nowhere.
TEST(SimServerTest, ProgramCannotWriteOutsideTheServer) {
  if (!SimServer::NamespacesAvailable()) GTEST_SKIP() << "no private mount namespaces here";
  const std::string hostFile = std::string(FWRUN_BINARY_DIR) + "/fcsim-run-probe";
  const std::string hostRoot = HostState("/s");
  SimServer server;
  ASSERT_TRUE(server.Layout(kTwoAdapters, "<tarvel_fchba_reference/>\n")) << server.Error();

  SimRun writes = server.Run({"/bin/sh", "-c",
                              "touch \"$1\" 2>/dev/null || echo host-refused; "
                              "touch /probe 2>/dev/null || echo root-refused; "
                              "echo tmp > /tmp/probe && echo home > \"$HOME/probe\" && "
                              "echo run > /run/sshd/probe && echo var > /var/tmp/probe && echo written",
                              "sh", hostFile});
  ASSERT_FALSE(writes.SetupFailed()) << writes.err;
  EXPECT_EQ("host-refused\nroot-refused\nwritten\n", writes.out) << writes.err;
  EXPECT_EQ("absent", HostState(hostFile.c_str()));
  const std::string dir = server.ServerDir();
  EXPECT_EQ("tmp\n", ReadWholeFile(dir + "/tmp/probe"));
  EXPECT_EQ("home\n", ReadWholeFile(dir + "/home/probe"));
  EXPECT_EQ("run\n", ReadWholeFile(dir + "/run/sshd/probe"));
  EXPECT_EQ("var\n", ReadWholeFile(dir + "/var/tmp/probe"));

  // A program in a host directory (below /tmp, as a rule) still runs, but its
  // directory is read-only.
  TempDir host;
  host.WriteFile("probe", "#!/bin/sh\necho ran; touch \"${0%/*}/written\" 2>/dev/null || echo read-only\n");
  ASSERT_EQ(0, chmod(host.Join("probe").c_str(), 0755));
  SimRun hostProgram = server.Run({host.Join("probe")});
  EXPECT_EQ("ran\nread-only\n", hostProgram.out) << hostProgram.err;
  EXPECT_EQ("absent", HostState(host.Join("written").c_str()));

  SimRun discovery = server.RunProgram("fwrun", {"/d", "/s"});
  ASSERT_FALSE(discovery.SetupFailed()) << discovery.err;
  EXPECT_EQ(3, discovery.exitCode);
  EXPECT_NE(std::string::npos, server.Log().find("Generating self-discovery XML...FAILED!\n")) << server.Log();
  EXPECT_EQ(hostRoot, HostState("/s")) << "the report reached the host's /s";
}

// What fcsim-run makes on its way (the directories of a path below /tmp kept
// in the server's own tmp/) gets mode 0755 under any umask: a 0777 one above
// the package would make the program refuse it, on this run and every later
// one. The program itself gets the caller's umask.
TEST(SimServerTest, ModesOfWhatTheRunnerMakesIgnoreTheUmask) {
  if (!SimServer::NamespacesAvailable()) GTEST_SKIP() << "no private mount namespaces here";
  SimServer server;
  ASSERT_TRUE(server.Layout(kTwoAdapters, "<tarvel_fchba_reference/>\n")) << server.Error();
  if (server.ServerDir().compare(0, 5, "/tmp/") != 0) GTEST_SKIP() << "temporary directories lie outside /tmp";
  TempDir host;
  host.WriteFile("probe", "#!/bin/sh\numask\n");
  ASSERT_EQ(0, chmod(host.Join("probe").c_str(), 0755));

  const mode_t before = umask(0);
  const SimRun probe = server.Run({host.Join("probe")});
  const SimRun discovery = server.RunProgram("fwrun", {"/d", "found.xml"});
  umask(before);

  EXPECT_EQ("0000\n", probe.out) << probe.err;
  EXPECT_EQ(3, discovery.exitCode) << discovery.out << discovery.err;
  const std::filesystem::path made = server.ServerDir() + "/tmp";
  for (const std::filesystem::path& dir : {std::filesystem::path(server.ServerDir()).parent_path(),
                                           std::filesystem::path(host.Join("probe")).parent_path()}) {
    struct stat st {};
    ASSERT_EQ(0, stat((made / dir.relative_path().lexically_relative("tmp")).c_str(), &st)) << dir;
    EXPECT_EQ(0755u, st.st_mode & 07777) << dir;
  }
}

// A server laid out under a umask that leaves group write (002, as many
// desktops set) is one the program trusts: a package its group may write to
// would be refused.
TEST(SimServerTest, LayoutModesIgnoreTheUmask) {
  if (!SimServer::NamespacesAvailable()) GTEST_SKIP() << "no private mount namespaces here";
  SimServer server;
  const mode_t before = umask(002);
  const bool laid = server.Layout(kTwoAdapters);
  umask(before);
  ASSERT_TRUE(laid) << server.Error();
  std::ofstream(server.ServerDir() + "/package/reference.xml") << "<tarvel_fchba_reference/>\n";

  const SimRun discovery = server.RunProgram("fwrun", {"/d", "found.xml"});
  EXPECT_EQ(3, discovery.exitCode) << discovery.out << discovery.err;
}

// A program named by a relative path, as the demo prints the command line
// ("simserver/fcsim-run demo-out build/fwrun"), is found from the caller's
// directory.
TEST(SimServerTest, RelativeProgramPathIsTheCallers) {
  if (!SimServer::NamespacesAvailable()) GTEST_SKIP() << "no private mount namespaces here";
  SimServer server;
  ASSERT_TRUE(server.Layout("")) << server.Error();
  TempDir host;
  host.WriteFile("bin/probe", "#!/bin/sh\necho \"ran in $PWD\"\n");
  ASSERT_EQ(0, chmod(host.Join("bin/probe").c_str(), 0755));
  const std::string command = "cd '" + host.Path() + "' && '" + SimServer::Runner() + "' '" + server.ServerDir() +
                              "' bin/probe > out 2>&1 < /dev/null";

  EXPECT_EQ(0, std::system(command.c_str())) << host.ReadFile("out");
  EXPECT_EQ("ran in " + server.ServerDir() + "/package\n", host.ReadFile("out"));
}

// "path mode" per entry below `dir`, sorted; directories end in "/".
std::string Listing(const std::string& dir) {
  namespace fs = std::filesystem;
  std::set<std::string> lines;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    if (lstat(e.path().c_str(), &st) != 0) continue;
    char mode[8];
    snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
    lines.insert(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/ " : " ") + mode);
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

TEST(SimServerTest, EachPackageKindHasItsOwnFiles) {
  struct Case {
    const char* label;
    const char* scenario;
    const char* listing;
  };
  const Case cases[] = {
      {"brocade", "engine-exit = 1\n", "bfa_boot_fw 644\nioctl/ 755\nioctl/bcu 755\nnoioctl/ 755\nnoioctl/bcu 755\n"},
      {"qlogic", "package = qlogic\n", "kxqlafwupdate 644\n"},
      {"emulex", "package = emulex\nkit = elxflashStandalone-10.2_x\n",
       "boot/ 755\nboot/fcsim_boot.prg 644\nelxflashStandalone-10.2_x.zip 644\nfirmware/ 755\n"
       "firmware/fcsim_fw.grp 644\n"},
      {"emulex without a kit", "package = emulex\nkit = none\n",
       "boot/ 755\nboot/fcsim_boot.prg 644\nfirmware/ 755\nfirmware/fcsim_fw.grp 644\n"},
  };
  for (const Case& c : cases) {
    SimServer server;
    ASSERT_TRUE(server.Layout(c.scenario)) << c.label << ": " << server.Error();
    EXPECT_EQ(c.listing, Listing(server.ServerDir() + "/package")) << c.label;
  }
}

// The kit unpacks into what the Emulex program expects; its script prints the
// query lines as they were written, whatever they hold, and flashes as the
// other engines do. The QLogic tool dies of the scenario's signal.
TEST(SimServerTest, StandInEnginesOfQLogicAndEmulex) {
  if (!SimServer::NamespacesAvailable()) GTEST_SKIP() << "no private mount namespaces here";
  SimServer emulex;
  ASSERT_TRUE(emulex.Layout("package = emulex\n"
                            "engine-exit = 4\n"
                            "query-line = \"HBA=LPe12002, PCI ID=F100, Firmware=US2.01a12\"\n"
                            "query-line = \"$(touch pwned) `touch pwned` ; touch pwned' \\\" \\\\n %s \\\\\"\n"
                            "query-line = \"\"\n"
                            "query-line = \"\\tlast\\r\"\n"))
      << emulex.Error();
  SimRun kit = emulex.Run({"/bin/sh", "-c",
                           "unzip -q elxflashStandaloneFcsim.zip && cd elxflashStandaloneFcsim && "
                           "ls -d boot firmware; ./lx/elxflash.sh /q; echo \"unpacked $?\"; "
                           "sh lx/elxflash.sh /q; echo \"query $?\"; "
                           "chmod 755 lx/elxflash.sh && ./lx/elxflash.sh /f 'two  words'; echo \"flash $?\"; "
                           "test -e pwned || test -e lx/pwned || test -e ../pwned || echo clean"});
  ASSERT_FALSE(kit.SetupFailed()) << kit.err;
  const std::string queryLines =
      "HBA=LPe12002, PCI ID=F100, Firmware=US2.01a12\n"
      "$(touch pwned) `touch pwned` ; touch pwned' \" \\n %s \\\n"
      "\n"
      "\tlast\r\n";
  EXPECT_EQ("boot\nfirmware\n"
            "unpacked 126\n" +  // without execute bits
                queryLines +
                "query 0\n"
                "Simulated Emulex standalone flash kit\n"
                "Command: /f two  words\n"
                "Finished with exit code 4\n"
                "flash 4\n"
                "clean\n",
            kit.out);
  EXPECT_NE(std::string::npos, kit.err.find("fcsim: no hardware is written by the simulated engine\n")) << kit.err;
  EXPECT_EQ("elxflash.sh /q\nelxflash.sh /f two  words\n", emulex.PackageFile("engine-calls.txt"));

  SimServer qlogic;
  ASSERT_TRUE(qlogic.Layout("package = qlogic\nengine-exit = 3\nengine-signal = 9\n")) << qlogic.Error();
  SimRun tool = qlogic.Run({"/bin/sh", "-c", "sh ./kxqlafwupdate; echo \"first $?\"; exec sh ./kxqlafwupdate /s /f"});
  ASSERT_FALSE(tool.SetupFailed()) << tool.err;
  EXPECT_EQ(128 + 9, tool.exitCode);
  const std::string killed = "Simulated QLogic update tool\nCommand: (no arguments)\nEnding with signal 9\n";
  EXPECT_EQ(killed + "first 137\n" + "Simulated QLogic update tool\nCommand: /s /f\nEnding with signal 9\n",
            tool.out);
  EXPECT_EQ("kxqlafwupdate\nkxqlafwupdate /s /f\n", qlogic.PackageFile("engine-calls.txt"));

  SimServer toShell;
  ASSERT_TRUE(toShell.Layout("package = qlogic\nengine-exit = 3\nengine-signal = 15\nengine-signal-to = shell\n"))
      << toShell.Error();
  SimRun shell = toShell.Run({"/bin/sh", "-c", "sh ./kxqlafwupdate /f; echo \"the shell lives on\""});
  ASSERT_FALSE(shell.SetupFailed()) << shell.err;
  EXPECT_EQ(128 + 15, shell.exitCode) << "the shell that ran the tool dies of the signal";
  EXPECT_EQ("Simulated QLogic update tool\nCommand: /f\nSending signal 15 to its shell\n", shell.out);
}

TEST(SimServerTest, RunThatHangsIsKilledAtTheTimeout) {
  if (!SimServer::NamespacesAvailable()) GTEST_SKIP() << "no private mount namespaces here";
  SimServer server;
  ASSERT_TRUE(server.Layout("")) << server.Error();
  // Long enough for the namespace to be set up and the first line printed on
  // a loaded machine; the command itself would wait for a minute.
  server.SetTimeout(8);
  const auto start = std::chrono::steady_clock::now();
  SimRun run = server.Run({"/bin/sh", "-c", "echo waiting; sleep 60 & read answer; sleep 60"});
  EXPECT_TRUE(run.timedOut);
  EXPECT_EQ(-1, run.exitCode);
  EXPECT_EQ("waiting\n", run.out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
}

// The layout's one line names what the programs will find: libraries and
// adapters for Brocade, the kit and the adapters its query lists for Emulex.
TEST(SimServerTest, LayoutHeaderCountsWhatTheServerHolds) {
  const struct {
    const char* demo;
    const char* said;
  } cases[] = {
      {"demo-brocade", "brocade package, 1 libraries, 1 vendor libraries, 3 adapters"},
      {"demo-emulex", "emulex package, kit elxflashStandaloneFcsim, 3 adapters in its query"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string out = dir.Join("server");
    const std::string command = SimServer::LayoutTool() + " " + FWRUN_SOURCE_DIR + "/simserver/examples/" + c.demo +
                                "/demo.scenario " + out;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string said;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) said += buffer;
    EXPECT_EQ(0, pclose(pipe)) << c.demo;
    EXPECT_EQ("simulated server laid out in " + out + ": " + c.said + "\n", said);
  }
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
