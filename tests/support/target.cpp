/*
 * Turns the name of a build into the commands, environment and port names that run it directly,
 * under an emulator or under Wine. select() must have succeeded before current() is used. Under
 * Wine, ports go through mapPort, which numbers them from nextComPort_ and records them in
 * mappedPorts_ until forgetPorts() unmaps them. The ordinary-user methods share that counter and
 * list but map into a prefix of their own.
 */
#include "tests/support/target.h"

#include <algorithm>

#include <cstdlib>
#include <optional>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include "programs_under_test.h"

namespace {

// Empty until select() finds a build. A later successful select() replaces it, port counter and
// list of mapped ports included.
std::optional<Target> selected;

// "/b/x/lib.so" gives "/b/x"; a path without a slash comes back whole.
std::string folderOf(const std::string &path) {
  return path.substr(0, path.find_last_of('/'));
}

constexpr uid_t kOrdinaryUser = 65534; // nobody
constexpr gid_t kOrdinaryGroup = 65534;

// The prefix of the Wine session the tests run in: each CTest entry has one
// of its own, so that the entries run side by side.
std::string sessionPrefix() {
  // A variable set to nothing counts as unset.
  const char *session = std::getenv("VOVIDI_WINE_SESSION");
  return session != nullptr && *session != '\0' ? session : kWinePrefix;
}

// The ordinary user's own prefix, inside the session's, so that it goes
// with the session's copy when that is removed.
std::string userPrefix() { return sessionPrefix() + "/ordinary-user"; }

// setpriv switches the ids, then env replaces HOME, which would otherwise still be the caller's.
std::vector<std::string> asOrdinaryUser(std::vector<std::string> command) {
  std::vector<std::string> wrapped = {
      "setpriv",
      "--reuid=" + std::to_string(kOrdinaryUser),
      "--regid=" + std::to_string(kOrdinaryGroup),
      "--clear-groups",
      "env",
      "HOME=" + userPrefix()};
  wrapped.insert(wrapped.end(), command.begin(), command.end());
  return wrapped;
}

} // namespace

bool Target::select(const std::string &name) {
  for (const BuildUnderTest &build : kBuildsUnderTest) {
    // The name alone is not enough: a listed build whose test host is absent or not executable is
    // passed over.
    if (name == build.name && access(build.testHost, X_OK) == 0) {
      selected = Target(build);
      return true;
    }
  }
  return false;
}

Target &Target::current() { return *selected; }

Target::Target(const BuildUnderTest &build)
    : name_(build.name), testHost_(build.testHost), library_(build.library),
      cli_(build.cli), objdump_(build.objdump), format_(build.format) {
  // An empty emulator leaves emulator_ empty, which isEmulated() relies on. Otherwise -L tells
  // qemu-user where the target's loader and libraries lie.
  if (*build.emulator != '\0') {
    emulator_ = {build.emulator, "-L", build.root};
  }
}

std::vector<std::string> Target::launch(const std::string &program) const {
  std::vector<std::string> command = emulator_;
  command.push_back(program);
  return command;
}

std::unique_ptr<HostProcess>
Target::startHost(const std::vector<std::string> &environment) const {
  return startHost(environment, {});
}

std::unique_ptr<HostProcess>
Target::startWatchingHost(const std::vector<std::string> &environment) const {
  return startHost(environment, {"watch"});
}

std::unique_ptr<HostProcess>
Target::startHost(const std::vector<std::string> &environment,
                  const std::vector<std::string> &arguments) const {
  std::vector<std::string> command = launch(testHost_);
  command.push_back("libVOVIDI01.so");
  std::vector<std::string> variables = environment;
  if (isWindows()) {
    // The DLL sits next to the test host, where LoadLibraryA looks first.
    command = {"wine", testHost_, "VOVIDI01.dll"};
  } else {
    // The host is given a bare library name, which the dynamic loader looks up in this folder.
    variables.insert(variables.begin(),
                     "LD_LIBRARY_PATH=" + folderOf(library_));
  }
  // Added after the branch because the Windows case replaces the whole command; "watch" thus
  // follows the library name in both.
  command.insert(command.end(), arguments.begin(), arguments.end());
  return std::make_unique<HostProcess>(command, variables);
}

std::vector<std::string>
Target::cliCommand(const std::vector<std::string> &arguments) const {
  std::vector<std::string> command = launch(cli_);
  if (isWindows()) {
    command = {"wine", cli_, "--dismiss-boxes"};
  }
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

std::string Target::portFor(const PseudoTerminal &terminal) {
  return portFor(terminal.terminalPath());
}

// Under Wine each call maps anew, so asking twice for one path uses two COM numbers.
std::string Target::portFor(const std::string &devicePath) {
  return isWindows() ? mapPort(sessionPrefix(), devicePath) : devicePath;
}

std::string Target::mapPort(const std::string &prefix,
                            const std::string &devicePath) {
  // The number is used up even when the mapping fails, so a later call takes the next one.
  const int number = nextComPort_++;
  const Finished mapped = run({"bash", kWineSession, "map", prefix,
                               std::to_string(number), devicePath});
  if (mapped.status != 0 || mapped.output.empty()) {
    throw std::runtime_error("cannot map COM" + std::to_string(number) + ": " +
                             mapped.errors);
  }
  // Recorded only after success, with its prefix, because the session's and the ordinary user's
  // ports are unmapped separately.
  mappedPorts_.emplace_back(prefix, number);
  return mapped.output.substr(0, mapped.output.find('\n'));
}

std::string Target::bareHighComPortFor(const PseudoTerminal &terminal) {
  constexpr int kFirstHighPort = 12;
  // Raises the counter but never lowers it: 5 becomes 12, while 14 stays 14. Later mappings carry
  // on from there.
  nextComPort_ = std::max(nextComPort_, kFirstHighPort);
  // Read before mapPort, which takes this same number and then advances the counter.
  const int number = nextComPort_;
  (void)mapPort(sessionPrefix(), terminal.terminalPath());
  return "COM" + std::to_string(number);
}

// The counter is not reset, so later mappings get fresh numbers.
void Target::forgetPorts() {
  for (const auto &[prefix, number] : mappedPorts_) {
    run({"bash", kWineSession, "unmap", prefix, std::to_string(number)});
  }
  mappedPorts_.clear();
}

// COM98 stays absent only while nextComPort_ is short of it: counting from 5, the 94th mapping
// would take it.
std::string Target::absentPort() const {
  return isWindows() ? "COM98" : "/dev/ttyVOVIDI-absent";
}

std::string Target::nameOfFile(const std::string &path) const {
  if (!isWindows()) {
    return path;
  }
  // Wine's Z: drive stands for the root folder, so the path must be absolute: "/tmp/a.txt" becomes
  // "Z:\tmp\a.txt".
  std::string name = "Z:" + path;
  for (char &c : name) {
    c = c == '/' ? '\\' : c;
  }
  return name;
}

// Runs the check as that user, since root's own access would tell nothing. The execute test is on
// the session's prefix, which the user must pass through to reach the prefix inside it.
bool Target::ordinaryUserReachesTheBuild() const {
  return run(asOrdinaryUser({"test", "-r", testHost_, "-a", "-r", kWineSession,
                             "-a", "-x", folderOf(userPrefix())}))
             .status == 0;
}

std::unique_ptr<HostProcess> Target::startHostAsOrdinaryUser() {
  const std::string prefix = userPrefix();
  mkdir(prefix.c_str(), 0755);
  // Wine refuses a prefix its user does not own, so this comes before the host starts. It also
  // catches a folder that mkdir could not make.
  if (chown(prefix.c_str(), kOrdinaryUser, kOrdinaryGroup) != 0) {
    throw std::runtime_error("cannot hand " + prefix + " to the user");
  }
  // The user may not read root's X authority file: hand it a copy.
  std::vector<std::string> display;
  if (const char *authority = std::getenv("XAUTHORITY")) {
    const std::string copy = prefix + "/Xauthority";
    run({"install", "-m", "644", authority, copy});
    display.push_back("XAUTHORITY=" + copy);
  }
  return std::make_unique<HostProcess>(
      asOrdinaryUser(
          {"bash", kWineSession, prefix, "wine", testHost_, "VOVIDI01.dll"}),
      display);
}

// Owning the terminal lets the user open it, and the mapping goes into the user's prefix, where
// that host looks for its ports.
std::string Target::portForOrdinaryUser(const PseudoTerminal &terminal) {
  if (chown(terminal.terminalPath().c_str(), kOrdinaryUser, kOrdinaryGroup) !=
      0) {
    throw std::runtime_error("cannot hand the terminal to the user");
  }
  return mapPort(userPrefix(), terminal.terminalPath());
}
