/*
 * Lists serial ports from what the system's folders and process tables say, without opening a
 * device. Terminal entries with hardware behind them are kept first, and their driver and USB
 * details are found by climbing from the resolved device folder towards the root. Aliases, holders
 * and access are then joined to each port, by its resolved path or by the device and inode numbers
 * of its node. The small readers answer a failure with an empty string or list, so a missing
 * detail leaves a field empty and does not end the listing.
 */
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <linux/serial.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <tuple>
#include <unistd.h>

#include "platform/linux/port_open.h"
#include "tools/cli/ports_posix.h"

namespace vovidi::cli {

namespace {

// A folder that is missing or may not be read gives no names, the same as an empty one. Skipping
// names that start with a dot also drops the folder's links to itself and its parent.
std::vector<std::string> entriesOf(const std::string &folder) {
  std::vector<std::string> names;
  if (DIR *listing = opendir(folder.c_str())) {
    while (const dirent *entry = readdir(listing)) {
      if (entry->d_name[0] != '.') {
        names.emplace_back(entry->d_name);
      }
    }
    closedir(listing);
  }
  return names;
}

std::string firstLine(const std::string &path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  // Attribute files end in a newline, and some values are padded, so blanks are cut from the end.
  // A missing file leaves the line empty.
  while (!line.empty() &&
         std::isspace(static_cast<unsigned char>(line.back()))) {
    line.pop_back();
  }
  return line;
}

std::string resolved(const std::string &path) {
  char target[PATH_MAX];
  return realpath(path.c_str(), target) ? std::string(target) : std::string();
}

std::string linkTarget(const std::string &path) {
  char target[PATH_MAX];
  // Reads one link without following it further, so the text need not name an existing file.
  // readlink writes no terminating zero, so the string is built from the length it returns.
  const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length))
                    : std::string();
}

std::string baseName(const std::string &path) {
  // Without a slash rfind gives npos, and adding 1 wraps it to 0, so the whole text is returned.
  return path.substr(path.rfind('/') + 1);
}

std::string parentOf(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  // The parent of /sys is /, and so is that of a name without a slash, which gives the climbing
  // loops an end to stop at.
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// ttyS2 before ttyS10, as people count.
bool inNaturalOrder(const std::string &a, const std::string &b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) &&
        std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t endA = i, endB = j;
      while (endA < a.size() &&
             std::isdigit(static_cast<unsigned char>(a[endA])))
        ++endA;
      while (endB < b.size() &&
             std::isdigit(static_cast<unsigned char>(b[endB])))
        ++endB;
      const std::string numberA = a.substr(i, endA - i);
      const std::string numberB = b.substr(j, endB - j);
      // The longer run of digits counts as the larger number, so 2 comes before 10 without a
      // conversion that could overflow. Runs of equal length compare correctly as text. A leading
      // zero counts towards the length, so 01 comes after 2.
      if (numberA.size() != numberB.size()) {
        return numberA.size() < numberB.size();
      }
      if (numberA != numberB) {
        return numberA < numberB;
      }
      i = endA;
      j = endB;
    } else if (a[i] != b[j]) {
      return a[i] < b[j];
    } else {
      ++i;
      ++j;
    }
  }
  // One name has run out: the one with less left comes first, so ttyS precedes ttyS0. Equal names
  // give false, as std::sort requires of its ordering.
  return a.size() - i < b.size() - j;
}

std::string uartName(int type) {
  switch (type) {
  case PORT_8250:
    return "8250";
  case PORT_16450:
    return "16450";
  case PORT_16550:
    return "16550";
  case PORT_16550A:
    return "16550A";
  case PORT_16650:
    return "16650";
  case PORT_16650V2:
    return "16650V2";
  case PORT_16750:
    return "16750";
  case PORT_16C950:
    return "16C950";
  case PORT_16654:
    return "16654";
  case PORT_16850:
    return "16850";
  default:
    return "type " + std::to_string(type);
  }
}

// The driver that owns the port: the first device up from it that has
// one, past the serial core's own port and controller devices.
std::string driverOf(std::string device) {
  // Each turn cuts one folder off the path, and the limit of eight bounds the climb when no driver
  // is found.
  for (int depth = 0; depth < 8 && device != "/"; ++depth) {
    const std::string driver = linkTarget(device + "/driver");
    const std::string subsystem = baseName(linkTarget(device + "/subsystem"));
    if (!driver.empty() && subsystem != "serial-base") {
      return baseName(driver);
    }
    device = parentOf(device);
  }
  return "";
}

// A USB adapter's own record lies a few levels up from its port: the
// device that has vendor and product ids.
void addUsbDetails(std::string device, ListedPort &port) {
  for (int depth = 0; depth < 8 && device != "/"; ++depth) {
    const std::string vendor = firstLine(device + "/idVendor");
    // The first folder up with a vendor id is taken as the adapter, and the other fields are read
    // from that same folder so that they describe one device.
    if (!vendor.empty()) {
      port.vendorId = vendor;
      port.productId = firstLine(device + "/idProduct");
      port.manufacturer = firstLine(device + "/manufacturer");
      port.product = firstLine(device + "/product");
      port.serialNumber = firstLine(device + "/serial");
      return;
    }
    device = parentOf(device);
  }
}

// The name udev gives the node, which may lie in a folder below /dev.
std::string nodeName(const std::string &entry, const std::string &fallback) {
  std::ifstream uevent(entry + "/uevent");
  std::string line;
  while (std::getline(uevent, line)) {
    if (line.rfind("DEVNAME=", 0) == 0) {
      return line.substr(8);
    }
  }
  return fallback;
}

// Names a file as the lock table does, by the numbers of the file system's device and the inode.
// The ordering lets it serve as a map key.
struct FileIdentity {
  unsigned long major, minor, inode;
  bool operator<(const FileIdentity &other) const {
    return std::tie(major, minor, inode) <
           std::tie(other.major, other.minor, other.inode);
  }
};

// The locks the kernel lists for all to see, by the file they lock: the
// library takes flock(LOCK_EX) on the device it holds. A waiter ("->")
// holds nothing yet.
std::map<FileIdentity, std::vector<long>>
locksByFile(const std::string &processes) {
  std::map<FileIdentity, std::vector<long>> locks;
  std::ifstream table(processes + "/locks");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) {
      words.push_back(word);
    }
    // In a line such as "1: FLOCK ADVISORY WRITE 812 00:1f:300 0 EOF", word 4 is the pid and word
    // 5 the file. A waiter has "->" as word 1, which shifts the rest along.
    if (words.size() < 6 || words[1] == "->") {
      continue;
    }
    FileIdentity file{};
    long pid = 0;
    char colon1 = 0, colon2 = 0;
    std::istringstream identity(words[5]);
    // Major and minor are hexadecimal and the inode is decimal, so 00:1f:300 reads as 0, 31 and
    // 300. The base has to be switched back before the inode is read.
    identity >> std::hex >> file.major >> colon1 >> file.minor >> colon2 >>
        std::dec >> file.inode;
    std::istringstream(words[4]) >> pid;
    if (identity && colon1 == ':' && colon2 == ':' && pid > 0) {
      locks[file].push_back(pid);
    }
  }
  return locks;
}

// The processes this user may look into (all of them as root) that have
// one of these files open, by file.
std::map<std::string, std::vector<long>>
openersOf(const std::string &processes, const std::set<std::string> &files) {
  std::map<std::string, std::vector<long>> openers;
  for (const std::string &entry : entriesOf(processes)) {
    // Folders named by digits alone are processes; the other entries hold no descriptors to look
    // through.
    if (entry.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const std::string fds = processes + "/" + entry + "/fd";
    for (const std::string &fd : entriesOf(fds)) {
      const std::string file = linkTarget(fds + "/" + fd);
      // The link's text is compared as it stands, so the set must hold resolved paths, not
      // aliases. A process with two descriptors on a file is entered twice, and addHolders removes
      // the repeat.
      if (files.count(file) != 0) {
        openers[file].push_back(std::atol(entry.c_str()));
      }
    }
  }
  return openers;
}

void addHolders(const std::string &processes, std::vector<long> pids,
                ListedPort &port) {
  // A process can come from both the lock table and its descriptors. unique drops only neighbours
  // that are equal, so the sort must come first: 40, 12, 40 becomes 12, 40.
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  for (const long pid : pids) {
    port.holders.push_back(
        {pid, firstLine(processes + "/" + std::to_string(pid) + "/comm")});
  }
}

// Asked of the file's permissions, not of the driver: an open would raise
// the modem lines.
std::string whyThisUserCannotOpen(const std::string &path) {
  if (access(path.c_str(), R_OK | W_OK) == 0) {
    return "";
  }
  // Kept at once, before a later call can change errno.
  const int error = errno;
  return error == ENOENT
             ? "no such device"
             : vovidi::linux_platform::openRefusal(error, path.c_str());
}

// A terminal with hardware behind it, or nothing when the entry is none.
bool describeTerminal(const std::string &entry, const std::string &name,
                      const SystemFolders &system, ListedPort &port) {
  // Virtual consoles and pseudo-terminals have no device behind them.
  const std::string device = resolved(entry + "/device");
  if (device.empty()) {
    return false;
  }
  const std::string type = firstLine(entry + "/type");
  // An entry without a type file is still listed, only without a UART description.
  if (!type.empty()) {
    // The kernel makes ttyS0 and up whether or not a UART is there.
    const int uart = std::atoi(type.c_str());
    if (uart == PORT_UNKNOWN) {
      return false;
    }
    port.description = uartName(uart) + " UART";
  }
  port.name = system.devices + "/" + nodeName(entry, name);
  port.device = port.name;
  port.driver = driverOf(device);
  addUsbDetails(device, port);
  return true;
}

} // namespace

std::vector<ListedPort> listSerialPorts(const SystemFolders &system) {
  std::vector<std::string> names = entriesOf(system.ttyClass);
  std::sort(names.begin(), names.end(), inNaturalOrder);
  std::vector<ListedPort> ports;
  for (const std::string &name : names) {
    ListedPort port;
    if (describeTerminal(system.ttyClass + "/" + name, name, system, port)) {
      ports.push_back(port);
    }
  }

  std::map<std::string, std::vector<std::string>> aliases;
  std::vector<std::string> links = entriesOf(system.byId);
  std::sort(links.begin(), links.end());
  for (const std::string &link : links) {
    const std::string path = system.byId + "/" + link;
    // A dangling link resolves to an empty string, so such links gather under the empty key, which
    // the lookup below leaves out.
    aliases[resolved(path)].push_back(path);
  }

  // Collected before the processes are searched, so that one pass over their descriptors serves
  // all the ports.
  std::set<std::string> files;
  for (const ListedPort &port : ports) {
    files.insert(resolved(port.name));
  }
  const auto locks = locksByFile(system.processes);
  const auto openers = openersOf(system.processes, files);
  for (ListedPort &port : ports) {
    const std::string file = resolved(port.name);
    const auto named = aliases.find(file);
    if (named != aliases.end() && !file.empty()) {
      port.aliases = named->second;
    }
    std::vector<long> pids;
    struct stat node {};
    if (stat(port.name.c_str(), &node) == 0) {
      // The lock table names the file system the node lies on, so st_dev is the right number here;
      // st_rdev, the terminal's own device number, would not match.
      const auto locked =
          locks.find({major(node.st_dev), minor(node.st_dev), node.st_ino});
      if (locked != locks.end()) {
        pids = locked->second;
      }
    }
    const auto opened = openers.find(file);
    if (opened != openers.end()) {
      pids.insert(pids.end(), opened->second.begin(), opened->second.end());
    }
    port.holdersKnown = true;
    addHolders(system.processes, pids, port);
    port.accessKnown = true;
    port.cannotOpen = whyThisUserCannotOpen(port.name);
  }
  return ports;
}

std::vector<ListedPort> listSerialPorts() {
  return listSerialPorts(SystemFolders{});
}

} // namespace vovidi::cli
