"""vovidi --list on real kernel drivers, inside the test guest: what the
listing says of the 8250 UART and of the FTDI adapter, that it opens
nothing (an open raises DTR, which resets boards wired that way), that it
names the process holding a port, and that a user outside the port's group
sees the port with the reason. guest_cases.py adds these to its run.
"""
import grp
import hashlib
import json
import os
import subprocess
import termios

NOBODY = 65534
# QEMU's usb-serial is an FTDI FT232 as far as the driver can tell.
FTDI_IDS = ("0403", "6001")


def cases(options, on_device):
    """The test classes for this guest's build and device, on the base
    class of guest_cases.py (which opens the library's test host and a
    descriptor of the test's own on the device)."""
    folder = os.path.dirname(options.library)

    def as_read_here(path):
        # Wine falls back to start.exe, which says "Application could not be
        # started" on standard output and exits 1, for a program whose bytes
        # it cannot load as an image: a short or changed read shows here.
        with open(path, "rb") as program:
            content = program.read()
        return "%d bytes, sha256 %s" % (
            len(content), hashlib.sha256(content).hexdigest())

    program_at_start = None
    if options.target != "linux":
        program_at_start = as_read_here(os.path.join(folder, "vovidi.exe"))

    def vovidi(*arguments, as_nobody=False, groups=()):
        if options.target == "linux":
            command = [os.path.join(folder, "vovidi")]
        else:
            command = ["wine", os.path.join(folder, "vovidi.exe")]

        def drop_privileges():
            os.setgroups(list(groups))
            os.setgid(NOBODY)
            os.setuid(NOBODY)

        def run(environment=None):
            return subprocess.run(
                command + list(arguments), capture_output=True, text=True,
                timeout=120, env=environment,
                preexec_fn=drop_privileges if as_nobody else None)

        result = run()
        if result.returncode != 0 and options.target != "linux":
            # The session keeps Wine's own messages off (WINEDEBUG=-all):
            # a Wine program that fails before vovidi can say why is run
            # once more with them on, so that the failure shows its cause.
            again = run(dict(os.environ, WINEDEBUG="err+all,+process"))
            # Wine's own "could not be started" goes to standard output.
            result.stderr += "\n(status %d, standard output: %r; run again " \
                "with Wine's errors on: status %d, standard error:\n%s\n" \
                "vovidi.exe as read here now: %s; at the start: %s)" % (
                    result.returncode, result.stdout[-500:], again.returncode,
                    again.stderr[-4000:], as_read_here(command[1]),
                    program_at_start)
        return result

    def listed(run):
        ports = {port["port"]: port for port in json.loads(run.stdout)}
        return ports

    class LinuxPortList(on_device):
        def test_names_the_holder_and_leaves_the_modem_lines_alone(self):
            # The library holds the port; the test's own descriptor drops
            # DTR and RTS. Any open of the device, even one that fails
            # later, would raise them again.
            self.open()
            self.lines.drop(termios.TIOCM_DTR | termios.TIOCM_RTS)
            run = vovidi("--list", "--json")
            lines_after = self.lines.get()
            self.assertEqual(run.returncode, 0, run.stderr)
            port = listed(run).get(options.tty)
            self.assertIsNotNone(port, run.stdout)
            self.assertEqual(port["in_use"], True, port)
            self.assertIn(self.library.process.pid,
                          [holder["pid"] for holder in port["holders"]], port)
            self.assertFalse(lines_after & termios.TIOCM_DTR, "DTR raised")
            self.assertFalse(lines_after & termios.TIOCM_RTS, "RTS raised")

        def as_udev_sets_it_up(self):
            # Serial devices on Debian: group dialout, read and write for it.
            dialout = grp.getgrnam("dialout").gr_gid
            before = os.stat(options.tty)
            os.chown(options.tty, 0, dialout)
            os.chmod(options.tty, 0o660)
            self.addCleanup(os.chmod, options.tty, before.st_mode & 0o7777)
            self.addCleanup(os.chown, options.tty, before.st_uid,
                            before.st_gid)
            return dialout

        def test_a_held_port_is_listed_for_a_user_of_its_group(self):
            # The library's exclusive mark stops any other user's open of
            # the device, so a list that opens ports leaves this one out.
            dialout = self.as_udev_sets_it_up()
            self.open()
            run = vovidi("--list", "--json", as_nobody=True, groups=[dialout])
            self.assertEqual(run.returncode, 0, run.stderr)
            port = listed(run).get(options.tty)
            self.assertIsNotNone(port, run.stdout)
            self.assertEqual((port["in_use"], port["can_open"]), (True, True),
                             port)
            self.assertIn(self.library.process.pid,
                          [holder["pid"] for holder in port["holders"]], port)

        def test_a_user_outside_the_group_sees_the_port_and_why(self):
            self.as_udev_sets_it_up()
            run = vovidi("--list", as_nobody=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn(
                options.tty + "  ", run.stdout)
            self.assertIn(
                "  cannot open: permission denied: join the group 'dialout' "
                "(sudo usermod -aG dialout $USER, then log in again)",
                run.stdout)
            self.assertNotIn("no serial ports found", run.stderr)

    class UartPortList(LinuxPortList):
        def test_lists_the_uarts_that_are_there(self):
            run = vovidi("--list", "--json")
            self.assertEqual(run.returncode, 0, run.stderr)
            ports = listed(run)
            # ttyS0 is the guest's console, ttyS1 the UART under test; the
            # kernel's ttyS2 and ttyS3 have no UART behind them.
            self.assertEqual(sorted(ports), ["/dev/ttyS0", "/dev/ttyS1"],
                             run.stdout)
            port = ports["/dev/ttyS1"]
            self.assertEqual(port["description"], "16550A UART", port)
            # QEMU's UARTs are found through ACPI, by 8250_pnp.
            self.assertEqual(port["driver"], "serial", port)
            # The test's own descriptor, open without a lock, is all that
            # holds it.
            self.assertEqual([holder["pid"] for holder in port["holders"]],
                             [os.getpid()], port)
            self.assertEqual(port["can_open"], True, port)

    class AdapterPortList(LinuxPortList):
        def test_names_the_adapter_as_the_user_knows_it(self):
            # No udev in the guest: its by-id link, made here as udev
            # names it, stands for the one a desktop has.
            by_id = "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_1-if00-port0"
            os.makedirs(os.path.dirname(by_id), exist_ok=True)
            os.symlink("../../" + os.path.basename(options.tty), by_id)
            try:
                run = vovidi("--list", "--json")
                people = vovidi("--list")
            finally:
                os.unlink(by_id)
            self.assertEqual(run.returncode, 0, run.stderr)
            port = listed(run).get(options.tty)
            self.assertIsNotNone(port, run.stdout)
            self.assertEqual((port["vid"], port["pid"]), FTDI_IDS, port)
            self.assertEqual(port["driver"], "ftdi_sio", port)
            self.assertEqual((port["manufacturer"], port["product"]),
                             ("QEMU", "QEMU USB SERIAL"), port)
            self.assertTrue(port["serial_number"], port)
            self.assertEqual(port["aliases"], [by_id], port)
            self.assertIn(options.tty + "  QEMU USB SERIAL by QEMU, serial ",
                          people.stdout)
            self.assertIn("USB 0403:6001, driver ftdi_sio", people.stdout)
            self.assertIn("  also " + by_id + "\n", people.stdout)

    class WinePortList(on_device):
        def test_lists_the_com_port_wine_maps_onto_the_device(self):
            run = vovidi("--list", "--json")
            self.assertEqual(run.returncode, 0, run.stderr)
            port = listed(run).get(options.port)
            self.assertIsNotNone(port, run.stdout)
            # The prefix's link, or the device Wine entered for it in the
            # registry (it does so for a USB adapter's link).
            self.assertRegex(port["device"], r"(/dosdevices/%s|"
                             r"^\\Device\\Serial\d+)$" % options.port.lower(),
                             port)
            self.assertIsNone(port["in_use"], "not known without opening it")

    if options.target != "linux":
        return [WinePortList]
    return [UartPortList if options.device == "uart" else AdapterPortList]
