// vovidi --list on Linux, over a small system made here: terminals as the
// kernel shows them in sysfs, device nodes that are real pseudo-terminals
// (so that the kernel's own lock table and open files count), and udev's
// by-id links. Nothing listed may be opened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/cli/ports_posix.h"

namespace {

using namespace vovidi::cli;

// Builds a throwaway tree under /tmp that plays /sys and /dev, and hands its paths to
// listSerialPorts through folders(). Entries may be added in any order, since each helper makes
// the folders it needs. An object must not be copied: both destructors would close the same
// descriptors and remove the same tree.
class System {
public:
  System() {
    // mkdtemp writes the final name over the six X's, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/vovidi-ports-XXXXXX";
    root_ = mkdtemp(folder);
    // mkdtemp makes the folder with mode 0700, which would keep the child that gives up root in
    // the access test from reaching anything below it.
    chmod(root_.c_str(), 0755); // an ordinary user lists it too
    folders_.ttyClass = root_ + "/sys/class/tty";
    folders_.devices = root_ + "/dev";
    folders_.byId = root_ + "/dev/serial/by-id";
    // This one is the machine's own /proc, because the holders that the tests look for are real
    // child processes.
    folders_.processes = "/proc";
    folder_("sys/class/tty");
    folder_("dev/serial/by-id");
  }
  ~System() {
    for (const int fd : terminals_) {
      close(fd);
    }
    // The nodes under dev are links, and rm does not follow links, so the pseudo-terminals' own
    // entries are not touched.
    std::system(("rm -rf '" + root_ + "'").c_str());
  }

  const SystemFolders &folders() const { return folders_; }
  std::string path(const std::string &relative) const {
    return root_ + "/" + relative;
  }

  // Writes the text with a newline after it, as sysfs attributes end; an empty text gives a file
  // of one newline. The relative path needs a '/', since the part before the last one is made as
  // the folder.
  void file(const std::string &relative, const std::string &text) {
    folder_(relative.substr(0, relative.rfind('/')));
    std::ofstream(path(relative)) << text << "\n";
  }
  // The target is stored as text and need not exist. A failed ASSERT_EQ returns from this helper
  // alone, so the calling test goes on with the failure recorded.
  void link(const std::string &relative, const std::string &target) {
    folder_(relative.substr(0, relative.rfind('/')));
    ASSERT_EQ(symlink(target.c_str(), path(relative).c_str()), 0) << relative;
  }
  // A device as sysfs has it: the device's folder, with its driver and
  // subsystem, and the terminal's class entry pointing at it.
  void device(const std::string &folder, const std::string &driver,
              const std::string &subsystem = "platform") {
    folder_("sys/" + folder);
    if (!driver.empty()) {
      // The target is never created, so the driver can be known only from the last part of the
      // link's text: ".../drivers/ftdi_sio" has to come out as "ftdi_sio".
      link("sys/" + folder + "/driver", path("sys/bus/x/drivers/" + driver));
    }
    link("sys/" + folder + "/subsystem", path("sys/bus/" + subsystem));
  }
  // An empty deviceFolder leaves out the device link, as for a console with no hardware behind it.
  // An empty uartType leaves out the type file, as for USB adapters, which are not asked for a
  // UART.
  void terminal(const std::string &name, const std::string &deviceFolder,
                const std::string &uartType = "") {
    folder_("sys/class/tty/" + name);
    if (!deviceFolder.empty()) {
      link("sys/class/tty/" + name + "/device", path("sys/" + deviceFolder));
    }
    if (!uartType.empty()) {
      file("sys/class/tty/" + name + "/type", uartType);
    }
    file("sys/class/tty/" + name + "/uevent", "MAJOR=4\nDEVNAME=" + name);
  }
  // The node /dev/NAME: a real pseudo-terminal behind a link.
  std::string terminalNode(const std::string &name) {
    // The result is the pseudo-terminal's own path, for a holder to open and a watch to be set on,
    // while dev/NAME is the link that the listing is expected to report.
    int controller = -1, device = -1;
    char devicePath[64];
    EXPECT_EQ(openpty(&controller, &device, devicePath, nullptr, nullptr), 0);
    // Only the controller stays open here, so that this process is no
    // holder of the device.
    terminals_.push_back(controller);
    // The pseudo-terminal outlives this close because the controller is still open; closing that
    // too would make the returned path useless.
    close(device);
    link("dev/" + name, devicePath);
    return devicePath;
  }
  // The node /dev/NAME as a plain file of that group and mode, for who
  // may open it.
  void plainNode(const std::string &name, gid_t group, mode_t mode) {
    // Giving a file to user 0 and a chosen group needs root, so this belongs in tests that skip
    // without it. The mode is set by chmod afterwards because the mode at creation is cut down by
    // the umask.
    file("dev/" + name, "");
    EXPECT_EQ(chown(path("dev/" + name).c_str(), 0, group), 0);
    chmod(path("dev/" + name).c_str(), mode);
  }

private:
  // mkdir -p makes missing parents and accepts a folder that is already there, which lets the
  // other helpers call this without checking first.
  void folder_(const std::string &relative) {
    std::system(("mkdir -p '" + path(relative) + "'").c_str());
  }
  std::string root_;
  SystemFolders folders_;
  // The controller ends of the pseudo-terminals, kept open until the destructor so that the device
  // ends stay usable for the whole test.
  std::vector<int> terminals_;
};

// An FTDI adapter as the kernel shows it: the USB device with its strings,
// its interface, and the port below that.
void addFtdiAdapter(System &system) {
  const std::string usb = "devices/pci0000:00/usb1/1-1";
  system.device(usb, "usb", "usb");
  // The IDs and strings sit two levels above the folder that the terminal points at, so the
  // listing has to climb from 1-1:1.0/ttyUSB0 past the interface 1-1:1.0 to 1-1 to find them.
  system.file("sys/" + usb + "/idVendor", "0403");
  system.file("sys/" + usb + "/idProduct", "6001");
  system.file("sys/" + usb + "/manufacturer", "FTDI");
  system.file("sys/" + usb + "/product", "FT232R USB UART");
  system.file("sys/" + usb + "/serial", "A50285BI");
  system.device(usb + "/1-1:1.0", "ftdi_sio", "usb");
  system.device(usb + "/1-1:1.0/ttyUSB0", "ftdi_sio", "usb-serial");
  system.terminal("ttyUSB0", usb + "/1-1:1.0/ttyUSB0");
}

// The result points into the given vector, so it is good only while that vector lives unchanged; a
// name that is not listed gives null.
const ListedPort *find(const std::vector<ListedPort> &ports,
                       const std::string &name) {
  for (const ListedPort &port : ports) {
    if (port.name == name) {
      return &port;
    }
  }
  return nullptr;
}

// Keeps the order of the list, so that comparing the names checks the sorting as well as the
// selection.
std::vector<std::string> namesOf(const std::vector<ListedPort> &ports) {
  std::vector<std::string> names;
  for (const ListedPort &port : ports) {
    names.push_back(port.name);
  }
  return names;
}

// No node is made under dev here, so what is listed rests on the sysfs entries. ttyS1 has to drop
// out for its type 0 and tty1 for its missing device link.
TEST(PortList, ListsTerminalsWithHardwareAndWhatEachIs) {
  System system;
  system.device("devices/platform/serial8250", "serial8250");
  system.terminal("ttyS0", "devices/platform/serial8250", "4");
  system.terminal("ttyS1", "devices/platform/serial8250", "0"); // no UART
  system.terminal("ttyS10", "devices/platform/serial8250", "1");
  system.terminal("ttyS2", "devices/platform/serial8250", "4");
  system.terminal("tty1", ""); // a console
  // Newer kernels put the serial core's port and controller between the
  // terminal and the device whose driver found the UART.
  system.device("devices/pnp0/00:00", "serial", "pnp");
  // Both layers have a driver link of their own, "ctrl" and "port". The expected driver of ttyS4
  // is "serial", so the search must pass over folders of the serial-base subsystem and go on up to
  // the pnp device.
  system.device("devices/pnp0/00:00/00:00:0", "ctrl", "serial-base");
  system.device("devices/pnp0/00:00/00:00:0/00:00:0.0", "port", "serial-base");
  system.terminal("ttyS4", "devices/pnp0/00:00/00:00:0/00:00:0.0", "4");
  addFtdiAdapter(system);
  system.device("devices/pci0000:00/usb1/1-2/1-2:1.0", "cdc_acm", "usb");
  // This adapter gets its two IDs but no manufacturer, product or serial file; the row for ttyACM0
  // expects those fields to be empty and the port to be listed all the same.
  system.file("sys/devices/pci0000:00/usb1/1-2/idVendor", "2341");
  system.file("sys/devices/pci0000:00/usb1/1-2/idProduct", "0043");
  system.terminal("ttyACM0", "devices/pci0000:00/usb1/1-2/1-2:1.0");

  const std::vector<ListedPort> ports = listSerialPorts(system.folders());
  const std::string dev = system.folders().devices + "/";
  // Numbers within names are ordered by value: ttyS2, ttyS4, ttyS10. Plain text order would put
  // ttyS10 before ttyS2.
  EXPECT_EQ(namesOf(ports),
            (std::vector<std::string>{dev + "ttyACM0", dev + "ttyS0",
                                      dev + "ttyS2", dev + "ttyS4",
                                      dev + "ttyS10", dev + "ttyUSB0"}));
  struct Row {
    std::string name, description, driver, vendor, product, maker, productName,
        serial;
  };
  for (const Row &row : std::vector<Row>{
           {"ttyS0", "16550A UART", "serial8250", "", "", "", "", ""},
           {"ttyS10", "8250 UART", "serial8250", "", "", "", "", ""},
           {"ttyS4", "16550A UART", "serial", "", "", "", "", ""},
           {"ttyACM0", "", "cdc_acm", "2341", "0043", "", "", ""},
           {"ttyUSB0", "", "ftdi_sio", "0403", "6001", "FTDI",
            "FT232R USB UART", "A50285BI"},
       }) {
    const ListedPort *port = find(ports, dev + row.name);
    // Has to end the test on a missing port, because the lines below go through the pointer.
    ASSERT_NE(port, nullptr) << row.name;
    EXPECT_EQ(port->description, row.description) << row.name;
    EXPECT_EQ(port->driver, row.driver) << row.name;
    EXPECT_EQ(port->vendorId, row.vendor) << row.name;
    EXPECT_EQ(port->productId, row.product) << row.name;
    EXPECT_EQ(port->manufacturer, row.maker) << row.name;
    EXPECT_EQ(port->product, row.productName) << row.name;
    EXPECT_EQ(port->serialNumber, row.serial) << row.name;
  }
}

// A process that has the device the way the library has it (open, with
// flock) or the way any program has it (open only); killed at the end.
class Holder {
public:
  // Returns once the child has opened the device, and locked it if asked. The child sends one byte
  // through the pipe after both steps; without that wait the listing could run before there is a
  // holder to find.
  Holder(const std::string &device, bool locks) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_ = fork();
    if (pid_ == 0) {
      // This sets the name that the listing should report as the command. The kernel keeps 15
      // bytes of it, and the longer name, "locking-holder", has 14.
      prctl(PR_SET_NAME, locks ? "locking-holder" : "plain-holder");
      // O_NOCTTY keeps the terminal from becoming the child's controlling terminal.
      const int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
      if (fd < 0 || (locks && flock(fd, LOCK_EX) != 0)) {
        // _exit skips the exit handlers and buffered output that the child copied from the test
        // process, which would otherwise run or be written twice.
        _exit(1);
      }
      if (write(ready[1], "r", 1) != 1) {
        _exit(1);
      }
      pause();
      _exit(0);
    }
    // With the parent's writing end closed, a child that exits early makes the read below return 0
    // and the check fail; otherwise the read would wait forever.
    close(ready[1]);
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the holder did not start";
    close(ready[0]);
  }
  ~Holder() {
    kill(pid_, SIGKILL);
    // Reaps the killed child, so that no zombie stays behind for the next row.
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
};

TEST(PortList, NamesTheProcessThatHasThePortWithoutOpeningIt) {
  struct Row {
    const char *how;
    bool locks;
    const char *command;
  };
  for (const Row &row :
       {Row{"locked, as the library does", true, "locking-holder"},
        Row{"open without a lock", false, "plain-holder"}}) {
    System system;
    addFtdiAdapter(system);
    const std::string node = system.terminalNode("ttyUSB0");
    const std::string port = system.folders().devices + "/ttyUSB0";
    // Declared after the system, so it is destroyed first: the holder is gone before the
    // pseudo-terminal's controller is closed and the tree removed.
    Holder holder(node, row.locks);

    // The watch is set after the holder has reported that it is ready, so the holder's own open
    // comes too early to be counted.
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, node.c_str(), IN_OPEN), 0);
    const std::vector<ListedPort> ports = listSerialPorts(system.folders());
    char events[4096];
    // The descriptor does not block, so a read with no event waiting fails with -1. An open of the
    // device during the listing would leave an event and give a positive count.
    EXPECT_LT(read(watch, events, sizeof events), 0)
        << row.how << ": the device was opened";
    close(watch);

    const ListedPort *listed = find(ports, port);
    ASSERT_NE(listed, nullptr) << row.how;
    EXPECT_TRUE(listed->holdersKnown);
    ASSERT_EQ(listed->holders.size(), 1u) << row.how;
    EXPECT_EQ(listed->holders[0].pid, holder.pid()) << row.how;
    EXPECT_EQ(listed->holders[0].command, row.command) << row.how;
  }
}

TEST(PortList, AFreePortHasNoHoldersAndItsByIdNames) {
  System system;
  addFtdiAdapter(system);
  system.terminalNode("ttyUSB0");
  system.link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
              "../../ttyUSB0");
  // A link to a different port, which must not turn up among the aliases. Both targets are
  // relative to the by-id folder, so "../../" leads back to dev.
  system.link("dev/serial/by-id/usb-other-if00-port0", "../../ttyUSB9");
  const std::vector<ListedPort> ports = listSerialPorts(system.folders());
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_TRUE(ports[0].holdersKnown);
  EXPECT_TRUE(ports[0].holders.empty());
  EXPECT_EQ(ports[0].aliases,
            std::vector<std::string>{
                system.folders().byId +
                "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"});
  EXPECT_TRUE(ports[0].accessKnown);
  // Access that is known, with an empty reason, means that the port can be opened.
  EXPECT_EQ(ports[0].cannotOpen, "");
}

// As a user outside the group that may use the device: the port is listed
// all the same, with the reason and what to do.
TEST(PortList, PortsThisUserMayNotOpenAreListedWithTheReason) {
  const group *dialout = getgrnam("dialout");
  if (getuid() != 0 || dialout == nullptr) {
    GTEST_SKIP() << "needs root and a dialout group";
  }
  System system;
  system.device("devices/platform/serial8250", "serial8250");
  system.terminal("ttyS0", "devices/platform/serial8250", "4");
  system.terminal("ttyS1", "devices/platform/serial8250", "4");
  system.terminal("ttyS2", "devices/platform/serial8250", "4");
  // Three cases of access for a user who is neither root nor in the group: ttyS0 opens to members
  // of dialout, so joining it is the advice; ttyS1 opens to its owner alone, so no group is named;
  // ttyS2 opens to anyone and gets no complaint.
  system.plainNode("ttyS0", dialout->gr_gid, 0660);
  system.plainNode("ttyS1", 0, 0600);
  system.plainNode("ttyS2", 0, 0666);

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // The listing runs in a child because root cannot be taken back once it is given up, and the
  // test process still has the tree to remove.
  const pid_t child = fork();
  if (child == 0) {
    const gid_t nobody = 65534;
    // The order matters: after setuid the process is no longer root and could change neither its
    // extra groups nor its group ID.
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 ||
        setuid(nobody) != 0) {
      _exit(2);
    }
    const std::string text = describePorts(listSerialPorts(system.folders()));
    _exit(write(out[1], text.data(), text.size()) ==
                  static_cast<ssize_t>(text.size())
              ? 0
              : 3);
  }
  // While this copy of the writing end stays open, the loop below would never see the end of the
  // data.
  close(out[1]);
  std::string text;
  char chunk[4096];
  // Reading to the end comes before waitpid, so a child with more text than the pipe holds cannot
  // block while its parent waits for it.
  for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  close(out[0]);
  int status = -1;
  waitpid(child, &status, 0);
  // On failure the raw wait status is printed: 512 when the child exits with 2 for not giving up
  // root, 768 when it exits with 3 for a short write.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string dev = system.folders().devices + "/";
  // Use and access are separate facts: a port that this user cannot open is still reported as
  // free.
  EXPECT_EQ(text, dev +
                      "ttyS0  16550A UART, driver serial8250\n"
                      "  free\n"
                      "  cannot open: permission denied: join the group "
                      "'dialout' (sudo usermod -aG dialout $USER, then log "
                      "in again)\n" +
                      dev +
                      "ttyS1  16550A UART, driver serial8250\n"
                      "  free\n"
                      "  cannot open: permission denied\n" +
                      dev +
                      "ttyS2  16550A UART, driver serial8250\n"
                      "  free\n");
}

// A port with nearly every field set, shared by the text and JSON tests. The second holder has a
// process ID but no command, which the text gives as "process 99" and the JSON as a null command.
ListedPort adapterInUse() {
  ListedPort port;
  port.name = "/dev/ttyUSB0";
  port.device = port.name;
  port.aliases = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00"};
  port.driver = "ftdi_sio";
  port.vendorId = "0403";
  port.productId = "6001";
  port.manufacturer = "FTDI";
  port.product = "FT232R USB UART";
  port.serialNumber = "A50285BI";
  port.holdersKnown = true;
  port.holders = {{1234, "python3"}, {99, ""}};
  port.accessKnown = true;
  return port;
}

TEST(PortListForms, ForPeopleOneLineAPortAndALineForEachFact) {
  // Holders and access are left unset, and the text then has neither a "free" nor an "in use"
  // line. The device is printed here because it differs from the name; for ttyUSB0 the two are
  // equal and it is left out.
  ListedPort windowsPort;
  windowsPort.name = "COM3";
  windowsPort.device = "\\Device\\VCP0";
  windowsPort.description = "USB Serial Port (COM3)";
  EXPECT_EQ(describePorts({adapterInUse(), windowsPort}),
            "/dev/ttyUSB0  FT232R USB UART by FTDI, serial A50285BI, USB "
            "0403:6001, driver ftdi_sio\n"
            "  also /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00\n"
            "  in use by python3 (process 1234), process 99\n"
            "COM3  USB Serial Port (COM3), \\Device\\VCP0\n");
  EXPECT_EQ(describePorts({}), "");
}

TEST(PortListForms, ForScriptsJsonWithNullWhereNotKnown) {
  ListedPort odd;
  odd.name = "COM7";
  odd.description = "say \"hi\" \\ \x01";
  // Unknown holders give null for both "in_use" and "holders", so a script can tell them from a
  // free port. Aliases have no unknown state and give an empty list.
  EXPECT_EQ(portsAsJson({adapterInUse(), odd}),
            "[\n"
            "  {\"port\": \"/dev/ttyUSB0\", \"aliases\": "
            "[\"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00\"], "
            "\"device\": \"/dev/ttyUSB0\", \"description\": null, \"driver\": "
            "\"ftdi_sio\", \"vid\": \"0403\", \"pid\": \"6001\", "
            "\"manufacturer\": \"FTDI\", \"product\": \"FT232R USB UART\", "
            "\"serial_number\": \"A50285BI\", \"in_use\": true, \"holders\": "
            "[{\"pid\": 1234, \"command\": \"python3\"}, {\"pid\": 99, "
            "\"command\": null}], \"can_open\": true, \"cannot_open\": null},\n"
            "  {\"port\": \"COM7\", \"aliases\": [], \"device\": null, "
            "\"description\": \"say \\\"hi\\\" \\\\ \\u0001\", \"driver\": "
            "null, \"vid\": null, \"pid\": null, \"manufacturer\": null, "
            "\"product\": null, \"serial_number\": null, \"in_use\": null, "
            "\"holders\": null, \"can_open\": null, \"cannot_open\": null}\n"
            "]\n");
  // No ports still make a valid JSON document, whereas the text form for people is empty.
  EXPECT_EQ(portsAsJson({}), "[]\n");
}

} // namespace
