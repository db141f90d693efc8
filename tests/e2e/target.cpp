/*
 * Turns the environment's description of the build under test into commands, environments and port
 * names, run directly on Linux or through Wine. One shared object serves all callers. Under Wine,
 * startWine comes before any terminal is opened, ports are symbolic links that forgetPorts
 * removes, and stopWine ends the servers. Hosts for an ordinary user get a second prefix, named
 * with the suffix "-user", whose server starts at the first such request.
 */
#include "tests/e2e/target.h"

#include "tests/e2e/process.h"

#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// A missing required variable throws, while a missing optional one yields an empty string. A
// variable that is set but empty counts as present.
std::string variable(const char *name, bool required = true) {
  const char *value = std::getenv(name);
  if (value == nullptr && required) {
    throw std::runtime_error(std::string(name) + " is not set");
  }
  return value ? value : "";
}

std::string folderOf(const std::string &path) {
  return path.substr(0, path.find_last_of('/'));
}

} // namespace

Target &Target::current() {
  // The object is built at the first call, so a missing required variable throws there and not at
  // program start.
  static Target target;
  return target;
}

Target::Target()
    : name_(variable("VOVIDI_TARGET")), testHost_(variable("VOVIDI_TEST_HOST")),
      library_(variable("VOVIDI_LIBRARY")),
      winePrefix_(variable("VOVIDI_WINE_PREFIX", false)),
      objdump_(variable("VOVIDI_OBJDUMP", false)),
      wineSetup_(variable("VOVIDI_WINE_SETUP", false)),
      cli_(variable("VOVIDI_CLI", false)) {}

namespace {
std::vector<std::string> wineEnvironment(const std::string &prefix) {
  // No Mono or Gecko installer: there is no network, and they would ask.
  return {"WINEPREFIX=" + prefix, "WINEDEBUG=-all",
          "WINEDLLOVERRIDES=mscoree,mshtml="};
}
} // namespace

std::unique_ptr<HostProcess> Target::startHost() const {
  if (!isWindows()) {
    // The host gets only the library's bare name; the loader finds it through LD_LIBRARY_PATH,
    // which points at the folder of the library under test.
    return std::make_unique<HostProcess>(
        std::vector<std::string>{testHost_, "libVOVIDI01.so"},
        std::vector<std::string>{"LD_LIBRARY_PATH=" + folderOf(library_)});
  }
  // The DLL sits next to the test host, where LoadLibraryA looks first.
  return std::make_unique<HostProcess>(
      std::vector<std::string>{"wine", testHost_, "VOVIDI01.dll"},
      wineEnvironment(winePrefix_));
}

std::vector<std::string>
Target::cliCommand(const std::vector<std::string> &arguments) const {
  std::vector<std::string> command = {cli_};
  if (isWindows()) {
    command = {"wine", cli_, "--dismiss-boxes"};
  }
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

std::vector<std::string> Target::environment() const {
  return isWindows() ? wineEnvironment(winePrefix_)
                     : std::vector<std::string>{};
}

std::string Target::portFor(const PseudoTerminal &terminal) {
  return portFor(terminal.terminalPath());
}

std::string Target::portFor(const std::string &devicePath) {
  if (!isWindows()) {
    return devicePath;
  }
  return mapPort(winePrefix_, devicePath);
}

std::string Target::mapPort(const std::string &prefix,
                            const std::string &devicePath) {
  // Both prefixes draw from this one counter, and it is never set back, so a name given out
  // earlier is not turned towards another device.
  const int number = nextComPort_++;
  const std::string link = prefix + "/dosdevices/com" + std::to_string(number);
  // symlink does not replace an existing entry, so a link left by an earlier run has to go first.
  unlink(link.c_str());
  if (symlink(devicePath.c_str(), link.c_str()) != 0) {
    throw std::runtime_error("cannot link " + link);
  }
  mappedPorts_.push_back(link);
  const std::string port = "COM" + std::to_string(number);
  // The first port is "COM5", linked as com5. From the sixth on, the name carries the device
  // namespace prefix, as in "\\.\COM10", because Windows does not open two-digit ports under their
  // bare names.
  return number < 10 ? port : "\\\\.\\" + port;
}

void Target::forgetPorts() {
  for (const std::string &link : mappedPorts_) {
    unlink(link.c_str());
  }
  mappedPorts_.clear();
}

std::string Target::absentPort() const {
  return isWindows() ? "COM98" : "/dev/ttyVOVIDI-absent";
}

std::string Target::nameOfFile(const std::string &path) const {
  if (!isWindows()) {
    return path;
  }
  // Wine maps drive Z: to the root of the file system by default, so "/tmp/a" becomes "Z:\tmp\a".
  std::string name = "Z:" + path;
  for (char &c : name) {
    c = c == '/' ? '\\' : c;
  }
  return name;
}

void Target::startWine() {
  if (!isWindows()) {
    return;
  }
  const auto environment = wineEnvironment(winePrefix_);
  if (runCommand({wineSetup_, winePrefix_}, nullptr) != 0) {
    throw std::runtime_error("cannot set up the Wine prefix " + winePrefix_);
  }
  // A wineserver of our own, started before any terminal is opened, so that
  // none starts by itself and takes a terminal as its controlling one.
  wineserver_ = startInBackground({"wineserver", "-f", "-p"}, environment);
  // Wine's services start now, with no output of ours to hold open.
  waitpid(startInBackground({"wineboot"}, environment), nullptr, 0);
}

namespace {
constexpr uid_t kOrdinaryUser = 65534; // nobody
constexpr gid_t kOrdinaryGroup = 65534;
} // namespace

std::vector<std::string>
Target::asOrdinaryUser(std::vector<std::string> command) const {
  // setpriv changes the user first and then runs env, which sets HOME to a folder that user owns.
  // Clearing the groups keeps root's supplementary groups from granting access that an ordinary
  // user would lack.
  std::vector<std::string> wrapped = {
      "setpriv",
      "--reuid=" + std::to_string(kOrdinaryUser),
      "--regid=" + std::to_string(kOrdinaryGroup),
      "--clear-groups",
      "env",
      "HOME=" + winePrefix_ + "-user"};
  wrapped.insert(wrapped.end(), command.begin(), command.end());
  return wrapped;
}

bool Target::ordinaryUserReachesTheBuild() const {
  // The test runs as the ordinary user because root would pass nearly any permission check. For a
  // folder, -x means that it may be entered.
  return runCommand(asOrdinaryUser({"test", "-r", testHost_, "-a", "-x",
                                    folderOf(winePrefix_)}),
                    nullptr) == 0;
}

std::unique_ptr<HostProcess> Target::startHostAsOrdinaryUser() {
  const std::string prefix = winePrefix_ + "-user";
  const auto environment = wineEnvironment(prefix);
  // The prefix is set up only once; later hosts find the server's process id here and share both.
  if (userWineserver_ < 0) {
    // The folder may exist from an earlier run, so the result is not checked; if it is missing
    // after all, chown fails and throws.
    mkdir(prefix.c_str(), 0755);
    if (chown(prefix.c_str(), kOrdinaryUser, kOrdinaryGroup) != 0 ||
        runCommand(asOrdinaryUser({wineSetup_, prefix}), nullptr) != 0) {
      throw std::runtime_error("cannot set up the Wine prefix " + prefix);
    }
    // The option -f keeps the server in the foreground, so this process id is the server's own,
    // and -p keeps it alive when its last client leaves.
    userWineserver_ = startInBackground(
        asOrdinaryUser({"wineserver", "-f", "-p"}), environment);
  }
  // The user may not read root's X authority file: hand it a copy.
  std::vector<std::string> display = environment;
  if (const char *authority = std::getenv("XAUTHORITY")) {
    const std::string copy = prefix + "/Xauthority";
    runCommand({"install", "-m", "644", authority, copy}, nullptr);
    display.push_back("XAUTHORITY=" + copy);
  }
  return std::make_unique<HostProcess>(
      asOrdinaryUser({"wine", testHost_, "VOVIDI01.dll"}), display);
}

std::string Target::portForOrdinaryUser(const PseudoTerminal &terminal) {
  // The ordinary user has to own the terminal to be able to open it, since it was created under
  // the test's own user.
  if (chown(terminal.terminalPath().c_str(), kOrdinaryUser, kOrdinaryGroup) !=
      0) {
    throw std::runtime_error("cannot hand the terminal to the user");
  }
  return mapPort(winePrefix_ + "-user", terminal.terminalPath());
}

void Target::stopWine() {
  // This server is handled before the early return below, so it is stopped even if the main one
  // was never started.
  if (userWineserver_ >= 0) {
    // A wineserver belongs to one user and one prefix, so the request to end it has to run with
    // the same user and WINEPREFIX that started it.
    runCommand(asOrdinaryUser({"wineserver", "-k"}), nullptr,
               wineEnvironment(winePrefix_ + "-user"));
    waitpid(userWineserver_, nullptr, 0);
    userWineserver_ = -1;
  }
  if (wineserver_ < 0) {
    return;
  }
  runCommand({"wineserver", "-k"}, nullptr, wineEnvironment(winePrefix_));
  waitpid(wineserver_, nullptr, 0);
  // With the id back at -1, a second call does nothing and cannot wait for a process that has
  // already been reaped.
  wineserver_ = -1;
}
