#!/usr/bin/env python3
"""Whole runs of QuarnSetup.exe under Wine against the development portal.

Each case runs in a fresh copy of one booted prefix whose Root store trusts the run's own test PKI,
against a devportal of its own on a loopback address of its own, and ends every Windows process of
its prefix. The portal's DNS name reaches that address through a private /etc/hosts: Wine resolves
names with the machine's resolver, not with the prefix's hosts file, so every Wine process of a
case runs in a mount namespace of its own where /etc/hosts is the case's file (this needs root).

The cases without --setup check the packages and the frame with Wine's own msiexec: a plain
installation with the transform, the second generation, the rollback of the failing package, and
a package fetched from the portal over HTTPS (name, certificate and Root store), refused when the
portal's certificate names another host. The setup cases need --setup. The wizard cases drive the
setup's wizard on an X server of the case's own (Xvfb, no window manager) with keys and clicks
(xdotool), and take its screenshots with xwd.

usage: whole_runs.py --devportal PATH --work DIR [--setup DIR] [--packages DIR] [--prefix DIR]
                     [--case NAME]... [--list] [--keep] [--screenshots DIR]
  --devportal  the Linux devportal (build/default/tools/devportal/devportal)
  --work       a folder for everything the run makes; emptied first
  --setup      the folder of QuarnSetup.exe; without it only the cases that need no setup run
  --packages   packages from tools/winpkg/make_packages.sh; their pki/root.pem is trusted too.
               Without it they are made into WORK/packages, signed by this run's publisher.
  --prefix     a booted prefix to start from (copied, never changed); without it one is booted
  --case       only these cases (repeatable); --list names them all
  --keep       keep WORK and each case's prefix for a look afterwards
  --screenshots  keep the wizard's pages of the host and guest runs there, as PNG files
Status 0: every case passed; 1: a case failed; 2: unusable arguments or machine.
"""

import argparse
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib
from pathlib import Path

PORTAL_NAME = "portal.quarn.test"
OTHER_NAME = "other.quarn.test"  # the name on the certificate a refused portal presents
HOST_CODE = "09KEYSECTIONabcdefghijklmnopqrstuvwxy00"
ENROLMENT_KEY = "EK-wine-run-1"
# Where a guest's portal link leads (the devportal's portal_url, on its base_url), and where the
# wizard cases' prefix writes the address of a link the system was asked to open.
GUEST_PORTAL_URL = f"https://{PORTAL_NAME}/portal/"
LINK_RECORD = "C:\\opened-link.txt"
HOST_PRODUCT = "{5D1C2E8A-0B7F-4C3E-9A61-2F4B8D7E6C10}"
GUEST_PRODUCT = "{6E2D3F9B-1C80-4D4F-8B72-3A5C9E8F7D21}"
EARLIER_HOST_PRODUCT = "{A3C1E6B0-5F2D-4B8A-9E47-1D0C3B6A9F21}"
FAILING_HOST_PRODUCT = "{C8E2F1A4-3B6D-4E09-8A5C-7F1B2D4E6A33}"
# Where the transforms of make_packages.sh put each side; the packages alone use Program Files.
HOST_FOLDER = "C:\\Quarn Test\\Host\\"
GUEST_FOLDER = "C:\\Quarn Test\\Guest\\"
EARLIER_HOST_FOLDER = "C:\\Program Files (x86)\\Quarn host 1\\"
# What Wine's msiexec returns for a rolled-back installation; Windows says 1603.
ROLLED_BACK = (1603, 1627)
# Bounds for waiting on the machine, never judged as times: a hang fails with them.
WINE_LIMIT = 300
EVENT_LIMIT = 30


class CaseFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CaseFailed(message)


def run(command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options)


def windows_to_host(prefix, path):
    """The Linux path of a C: path inside prefix."""
    drive, rest = path[:2], path[2:]
    assert drive.upper() == "C:", path
    return prefix / "drive_c" / rest.strip("\\").replace("\\", "/")


def host_to_windows(path):
    return "Z:" + str(path).replace("/", "\\")


class Pki:
    """The run's test PKI: a root, an intermediate, server leaves for the portal's name and for
    another name, and a code-signing publisher. RSA, as every Windows chain engine takes it."""

    def __init__(self, folder):
        self.folder = folder
        folder.mkdir(parents=True)
        self._ca("root", "Quarn Wine Test Root", None)
        self._ca("intermediate", "Quarn Wine Test Intermediate", "root")
        self._leaf("portal", PORTAL_NAME, f"subjectAltName=DNS:{PORTAL_NAME}\nextendedKeyUsage=serverAuth\n")
        self._leaf("other", OTHER_NAME, f"subjectAltName=DNS:{OTHER_NAME}\nextendedKeyUsage=serverAuth\n")
        self._leaf("publisher", "Quarn Wine Test Publisher", "extendedKeyUsage=codeSigning\n")
        for name in ("portal", "other"):
            (folder / f"{name}-chain.pem").write_text(
                (folder / f"{name}.pem").read_text() + (folder / "intermediate.pem").read_text())
        run(["openssl", "x509", "-in", folder / "root.pem", "-outform", "der",
             "-out", folder / "root.cer"])

    def _openssl(self, *arguments):
        run(["openssl", *map(str, arguments)], cwd=self.folder)

    def _ca(self, name, subject, issuer):
        extensions = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
        if issuer is None:
            self._openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
                          "-subj", f"/CN={subject}", "-addext", "basicConstraints=critical,CA:TRUE",
                          "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                          "-keyout", f"{name}.key", "-out", f"{name}.pem")
        else:
            self._issue(name, subject, issuer, extensions)

    def _leaf(self, name, subject, extensions):
        self._issue(name, subject, "intermediate",
                    extensions + "keyUsage=critical,digitalSignature,keyEncipherment\n")

    def _issue(self, name, subject, issuer, extensions):
        (self.folder / f"{name}.ext").write_text(extensions)
        self._openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={subject}",
                      "-keyout", f"{name}.key", "-out", f"{name}.csr")
        self._openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{issuer}.pem",
                      "-CAkey", f"{issuer}.key", "-CAcreateserial", "-days", "30",
                      "-extfile", f"{name}.ext", "-out", f"{name}.pem")


class Portal:
    """A devportal on a loopback address of its own, port 443, named PORTAL_NAME."""

    def __init__(self, devportal, folder, pki, leaf, files, data):
        self.folder = folder
        folder.mkdir(parents=True)
        (folder / "portal.json").write_text(json.dumps(
            {"base_url": f"https://{PORTAL_NAME}", "files": str(files), **data}))
        for attempt in range(64):
            self.address = loopback_address(attempt)
            output = folder / "portal.out"
            with open(output, "w") as out:
                self.process = subprocess.Popen(
                    [devportal, "--address", self.address, "--port", "443",
                     "--cert", pki.folder / f"{leaf}-chain.pem", "--key", pki.folder / f"{leaf}.key",
                     "--data", folder / "portal.json", "--log", folder / "requests.log"],
                    stdout=out, stderr=subprocess.STDOUT)
            deadline = time.monotonic() + EVENT_LIMIT
            while time.monotonic() < deadline and self.process.poll() is None:
                if "listening" in output.read_text():
                    return
                time.sleep(0.05)
            status = self.process.poll()
            if status != 3:  # 3: the address is taken; try the next
                self.stop()
                raise CaseFailed(f"the portal did not start (status {status}): {output.read_text()}")
        raise CaseFailed("no free loopback address for the portal")

    def requests(self):
        log = self.folder / "requests.log"
        return log.read_text() if log.exists() else ""

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(EVENT_LIMIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def loopback_address(attempt):
    # From the process id, so a driver run beside this one mostly takes others; a clash with it or
    # with a Linux test's server shows as the address in use, and the next one is tried.
    pid = os.getpid() + attempt
    return f"127.{200 + (pid >> 16) % 50}.{(pid >> 8) & 255}.{max(pid & 255, 1)}"


class Prefix:
    """A case's copy of the booted prefix, its Wine processes in the case's namespace."""

    def __init__(self, base, folder, hosts, display=None):
        self.path = folder / "prefix"
        shutil.copytree(base, self.path, symlinks=True)
        self.hosts = hosts
        self.commands = 0
        self.env = {**os.environ, "WINEPREFIX": str(self.path), "WINEDEBUG": "-all",
                    "WINEDLLOVERRIDES": "mscoree,mshtml=d"}
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        if display:
            self._show_on(display)
        # One server for the case's whole life, so each command does not start its own.
        subprocess.run(self._namespaced(["wineserver", "-p"]), env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _show_on(self, display):
        """Windows on the X display instead of the null driver, each top-level window one X window
        whose frame Wine draws itself (there is no window manager); links the system would open
        in a browser are written to LINK_RECORD instead. Set in the registry's files, before the
        prefix's server reads them."""
        self.env["DISPLAY"] = display.name
        user = self.path / "user.reg"
        user.write_text(user.read_text().replace('"Graphics"="null"', '"Graphics"="x11"') +
                        '\n[Software\\\\Wine\\\\X11 Driver]\n"Decorated"="N"\n"Managed"="N"\n')
        system = self.path / "system.reg"
        browser = r'@="\"C:\\windows\\system32\\winebrowser.exe\" \"%1\""'
        recorder = f"cmd.exe /c echo %1> {LINK_RECORD}".replace("\\", "\\\\")
        text = system.read_text()
        # Wine's browser would hand a link to the machine's own browser: every kind it opens
        # (http, https, ftp, mailto, documents) goes to the recorder instead.
        check(browser in text, "the prefix's links go to no browser the case knows")
        system.write_text(text.replace(browser, f'@="{recorder}"'))

    def start(self, *arguments, cwd=None):
        """Starts a Windows program and leaves it running; its process."""
        self.commands += 1
        with open(self.path.parent / f"wine-{self.commands}.out", "wb") as out:
            return subprocess.Popen(self._namespaced(["wine", *arguments]), env=self.env,
                                    cwd=cwd, stdout=out, stderr=subprocess.STDOUT)

    def _namespaced(self, command):
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                'mount --bind "$0" /etc/hosts && exec "$@"', str(self.hosts), *map(str, command)]

    def wine(self, *arguments, cwd=None):
        """Runs a Windows program; its status, standard output and standard error. The output
        goes through files: the services the first program starts keep its handles open."""
        self.commands += 1
        out_path = self.path.parent / f"wine-{self.commands}.out"
        err_path = self.path.parent / f"wine-{self.commands}.err"
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            try:
                status = subprocess.run(self._namespaced(["wine", *arguments]), env=self.env,
                                        cwd=cwd, stdout=out, stderr=err, timeout=WINE_LIMIT).returncode
            except subprocess.TimeoutExpired:
                raise CaseFailed(f"wine {' '.join(map(str, arguments))} did not end within "
                                 f"{WINE_LIMIT} s")
        return (status, out_path.read_bytes().decode(errors="replace"),
                err_path.read_bytes().decode(errors="replace"))

    def msiexec(self, *arguments, log=None):
        """msiexec's status. Wine hands a Windows status on as its own: the low byte of it."""
        extra = ["/l*v", host_to_windows(log)] if log else []
        status, _, _ = self.wine("msiexec", *arguments, "/qn", *extra)
        return status

    def file(self, windows_path):
        return windows_to_host(self.path, windows_path)

    def registry_value(self, key, name=None):
        """The data of a string value (the default one without a name), or None when there is
        none. Read from an export of the key: Wine's reg query shows an empty value that holds no
        terminator as whatever follows it in memory."""
        exported = self.path.parent / "exported.reg"
        exported.unlink(missing_ok=True)
        status, _, _ = self.wine("reg", "export", key, host_to_windows(exported), "/y")
        if status != 0 or not exported.exists():
            return None
        wanted = "@" if name is None else '"' + name.replace("\\", "\\\\").replace('"', '\\"') + '"'
        in_key = False
        for line in exported.read_bytes().decode("utf-16").splitlines():
            if line.startswith("["):
                in_key = line[1:-1].split("\\", 1)[-1].lower() == key.split("\\", 1)[-1].lower()
            elif in_key and line.startswith(wanted + '="') and line.endswith('"'):
                return re.sub(r'\\(.)', r"\1", line[len(wanted) + 2:-1])
        return None

    def temporary_folders(self):
        """The folders in %TEMP% of the prefix's users (Wine 8 keeps it at C:\\users\\NAME\\Temp)."""
        return {str(path) for path in self.path.glob("drive_c/users/*/Temp/*") if path.is_dir()}

    def product_installed(self, product_code):
        for view in ("", "Wow6432Node\\"):
            key = f"HKLM\\Software\\{view}Microsoft\\Windows\\CurrentVersion\\Uninstall\\{product_code}"
            status, _, _ = self.wine("reg", "query", key)
            if status == 0:
                return True
        return False

    def processes(self, program):
        """Linux process ids of this prefix's processes running program (a Windows file name)."""
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                command = (entry / "cmdline").read_bytes().decode(errors="replace")
                environment = (entry / "environ").read_bytes().split(b"\0")
            except OSError:
                continue
            if program.lower() in command.lower() and \
                    f"WINEPREFIX={self.path}".encode() in environment:
                found.append(int(entry.name))
        return found

    def end(self):
        quiet = dict(env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-k"], **quiet)
        subprocess.run(["wineserver", "-w"], timeout=WINE_LIMIT, **quiet)


class Display:
    """An X server of the case's own, on a display number it chooses itself, with no window
    manager: each Windows top-level window is one X window, named as the window's title."""

    def __init__(self, folder):
        read, write = os.pipe()
        with open(folder / "xvfb.log", "wb") as log:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                 "-nolisten", "tcp", "-noreset"], pass_fds=(write,), stdout=log, stderr=log)
        os.close(write)
        with os.fdopen(read) as numbers:
            number = numbers.readline().strip()
        if not number.isdigit():
            self.stop()
            raise CaseFailed(f"Xvfb did not start: {(folder / 'xvfb.log').read_text()}")
        self.name = f":{number}"

    def tool(self, *command):
        return subprocess.run(command, env={**os.environ, "DISPLAY": self.name},
                              capture_output=True, timeout=EVENT_LIMIT)

    def stop(self):
        self.process.terminate()
        self.process.wait(EVENT_LIMIT)


def png(width, height, rows):
    """An RGB PNG file's bytes."""
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body)))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    data = zlib.compress(b"".join(b"\0" + row for row in rows), 9)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) +
            chunk(b"IEND", b""))


class Screenshot:
    """A window's pixels as xwd dumps them (32 bits per pixel, Xvfb's byte order)."""

    def __init__(self, dump):
        fields = struct.unpack(">25I", dump[:100])
        header_size, depth_bits, self.width, self.height = fields[0], fields[11], fields[4], fields[5]
        byte_order, stride, colours = fields[7], fields[12], fields[19]
        check(depth_bits == 32, f"xwd gave {depth_bits} bits per pixel")
        start = header_size + colours * 12
        red, green, blue = (2, 1, 0) if byte_order == 0 else (1, 2, 3)
        self.rows = []
        for y in range(self.height):
            line = dump[start + y * stride:start + y * stride + self.width * 4]
            row = bytearray(self.width * 3)
            row[0::3], row[1::3], row[2::3] = line[red::4], line[green::4], line[blue::4]
            self.rows.append(bytes(row))

    def pixel(self, x, y):
        return tuple(self.rows[y][3 * x:3 * x + 3])

    def save(self, path):
        path.write_bytes(png(self.width, self.height, self.rows))


class Wizard:
    """The setup's wizard, driven as a person would: keys to the window that has the focus, a click
    where the link shows."""

    TITLE = "^Quarn Remote Control Setup"

    def __init__(self, display, process):
        self.display, self.process = display, process
        self.window = None
        deadline = time.monotonic() + WINE_LIMIT
        while self.window is None and time.monotonic() < deadline and process.poll() is None:
            found = display.tool("xdotool", "search", "--onlyvisible", "--name", self.TITLE)
            ids = found.stdout.decode().split()
            self.window = ids[0] if ids else None
            time.sleep(0.2)
        check(self.window, f"no wizard window (the setup ended with {process.poll()})")

    def keys(self, *keys):
        """Clicks into the page's text first, as a person would to bring the window to the front:
        without a window manager the X focus alone does not make the window the active one."""
        self.display.tool("xdotool", "windowfocus", "--sync", self.window)
        self.click(100, 100)
        self.display.tool("xdotool", "key", "--clearmodifiers", *keys)

    def click(self, x, y):
        self.display.tool("xdotool", "mousemove", "--window", self.window, str(x), str(y),
                          "click", "1")

    def screenshot(self):
        dump = self.display.tool("xwd", "-silent", "-id", self.window)
        check(dump.returncode == 0, f"xwd failed: {dump.stderr.decode()}")
        return Screenshot(dump.stdout)

    def still(self):
        """The window once it has stopped changing."""
        last = self.screenshot()
        deadline = time.monotonic() + EVENT_LIMIT
        while time.monotonic() < deadline:
            time.sleep(0.5)
            now = self.screenshot()
            if now.rows == last.rows:
                return now
            last = now
        raise CaseFailed("the wizard's window never stopped changing")


def eventually(condition, limit=EVENT_LIMIT):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return condition()


class Bench:
    """What the cases share: the PKI, the packages and the booted, trusting prefix."""

    def __init__(self, options):
        self.options = options
        self.work = options.work
        self.devportal = options.devportal
        self.setup = options.setup / "QuarnSetup.exe" if options.setup else None
        self.pki = Pki(self.work / "pki")
        self.packages = self.work / "packages"
        tools = Path(__file__).resolve().parents[2] / "tools" / "winpkg"
        roots = [self.pki.folder / "root.cer"]
        if options.packages:
            shutil.copytree(options.packages, self.packages)
            cer = self.work / "packages-root.cer"
            run(["openssl", "x509", "-in", options.packages / "pki" / "root.pem", "-outform", "der",
                 "-out", cer])
            roots.append(cer)
        else:
            run([tools / "make_packages.sh", self.packages,
                 "--publisher-key", self.pki.folder / "publisher.key",
                 "--publisher-cert", self.pki.folder / "publisher.pem",
                 "--publisher-chain", self.pki.folder / "intermediate.pem",
                 "--publisher-root", self.pki.folder / "root.pem"])
        self.base = self.work / "base-prefix"
        self._boot(options.prefix, roots)

    def _boot(self, prefix, roots):
        env = {**os.environ, "WINEPREFIX": str(self.base), "WINEDEBUG": "-all",
               "WINEDLLOVERRIDES": "mscoree,mshtml=d"}
        env.pop("DISPLAY", None)
        if prefix:
            shutil.copytree(prefix, self.base, symlinks=True)
        # Through a file: the services wineboot starts would hold a pipe open.
        log = open(self.work / "boot.log", "wb")
        wine = dict(env=env, check=True, stdout=log, stderr=log, timeout=WINE_LIMIT)
        subprocess.run(["wineboot", "-i"] if not prefix else ["wineboot"], **wine)
        helper = self.work / "add_root_certificate.exe"
        run(["x86_64-w64-mingw32-g++-posix", "-std=c++20", "-O2", "-s", "-static",
             Path(__file__).resolve().parent / "add_root_certificate.cpp", "-lcrypt32", "-o", helper])
        for cer in roots:
            subprocess.run(["wine", helper, host_to_windows(cer)], **wine)
        # The registry reaches its files once the server ends.
        subprocess.run(["wineserver", "-w"], **wine)
        log.close()


class Case:
    """One case's prefix and portal, ended whatever the case did."""

    def __init__(self, bench, name, portal_data=None, leaf="portal", wizard=False):
        self.bench = bench
        self.folder = bench.work / "cases" / name
        self.folder.mkdir(parents=True)
        self.portal = Portal(bench.devportal, self.folder / "portal", bench.pki, leaf,
                             bench.packages, portal_data or {})
        hosts = self.folder / "hosts"
        hosts.write_text(Path("/etc/hosts").read_text() + f"\n{self.portal.address} {PORTAL_NAME}\n")
        self.prefix = self.display = None
        try:
            self.display = Display(self.folder) if wizard else None
            self.prefix = Prefix(bench.base, self.folder, hosts, self.display)
        except BaseException:
            self.close()
            raise

    def close(self):
        if self.prefix:
            self.prefix.end()
        if self.display:
            self.display.stop()
        self.portal.stop()
        if not self.bench.options.keep and self.prefix:
            shutil.rmtree(self.prefix.path, ignore_errors=True)

    def setup_run(self, name):
        """Runs the setup as NAME --accept-license --json in a folder of its own."""
        folder = self.folder / "run"
        folder.mkdir()
        shutil.copyfile(self.bench.setup, folder / name)
        before = self.prefix.temporary_folders()
        status, out, err = self.prefix.wine(name, "--accept-license", "--json", cwd=folder)
        result = SetupRun(folder, status, out, err)
        left = self.prefix.temporary_folders() - before
        check(not left, f"the run left folders in %TEMP%: {sorted(left)}\n{result.describe()}")
        return result


    def wizard_run(self, name, screenshots=None, while_running=None, at_end=None):
        """Runs the setup as NAME through its wizard in a folder of its own: accepts the licence,
        goes on, lets while_running(wizard, log) act during the run, at_end(wizard, image) once
        it has ended, and presses Finish. With --screenshots, both pages are kept there as
        wizard-SCREENSHOTS-license.png and wizard-SCREENSHOTS-progress.png."""
        folder = self.folder / "run"
        folder.mkdir()
        shutil.copyfile(self.bench.setup, folder / name)
        log = folder / "QuarnSetup.log"
        before = self.prefix.temporary_folders()
        process = self.prefix.start(name, cwd=folder)
        try:
            wizard = Wizard(self.display, process)
            self.keep_screenshot(wizard.still(), screenshots, "license")
            wizard.keys("alt+n")
            time.sleep(1)
            check(not log.exists(), "Next went on before the licence was accepted")
            wizard.keys("alt+a", "alt+n")
            check(eventually(log.exists), "the run did not start once the licence was accepted")
            if while_running:
                while_running(wizard, log)
            check(eventually(lambda: "Clean up ..." in log_text(log), WINE_LIMIT),
                  f"the run did not end\n{log_text(log)}")
            ended = wizard.still()
            self.keep_screenshot(ended, screenshots, "progress")
            if at_end:
                at_end(wizard, ended)
            wizard.keys("Return")
            status = process.wait(EVENT_LIMIT)
        except subprocess.TimeoutExpired:
            raise CaseFailed(f"Finish did not end the setup\n{log_text(log)}")
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        result = SetupRun(folder, status, "", "")
        left = self.prefix.temporary_folders() - before
        check(not left, f"the run left folders in %TEMP%: {sorted(left)}\n{result.describe()}")
        result.expect_log()
        return result

    def keep_screenshot(self, image, run, page):
        folder = self.bench.options.screenshots
        if folder and run:
            folder.mkdir(parents=True, exist_ok=True)
            image.save(folder / f"wizard-{run}-{page}.png")


def log_text(log):
    return log.read_bytes().decode(errors="replace") if log.exists() else ""


class SetupRun:
    def __init__(self, folder, status, out, err):
        self.folder, self.status, self.out, self.err = folder, status, out, err
        lines = [line for line in out.replace("\r\n", "\n").split("\n") if line.strip()]
        self.json = []
        for line in lines:
            try:
                self.json.append(json.loads(line))
            except ValueError:
                raise CaseFailed(f"not a JSON line on standard output: {line!r}\n{self.describe()}")
        self.outcome = self.json[-1] if self.json else {}
        log = folder / "QuarnSetup.log"
        self.log_bytes = log.read_bytes() if log.exists() else b""
        self.log_lines = self.log_bytes.decode(errors="replace").split("\r\n")

    def describe(self):
        return (f"status {self.status}\nstandard output:\n{self.out}\nstandard error:\n{self.err}\n"
                f"QuarnSetup.log:\n{self.log_bytes.decode(errors='replace')}")

    def expect(self, status, side, step="none", source="none"):
        check(self.status == status, f"the setup ended with {self.status}, not {status}\n{self.describe()}")
        check(self.outcome.get("type") == "outcome", f"no outcome line last\n{self.describe()}")
        for key, value in (("side", side), ("succeeded", status == 0), ("exit_status", status),
                           ("cancelled", False), ("step", step), ("source", source)):
            self.expect_outcome(key, value)
        check(self.json[0] == {"type": "text", "text": "Initializing..."},
              f"the first JSON line is {self.json[0]!r}")
        self.expect_log()

    def expect_outcome(self, key, value):
        check(self.outcome.get(key) == value,
              f"the outcome's {key} is {self.outcome.get(key)!r}, not {value!r}\n{self.describe()}")

    def expect_log(self):
        check(self.log_bytes, f"no QuarnSetup.log in {self.folder}\n{self.describe()}")
        check(self.log_bytes.endswith(b"\r\n"), "QuarnSetup.log does not end with CR LF")
        check(b"\n" not in self.log_bytes.replace(b"\r\n", b""),
              "QuarnSetup.log has a line that does not end with CR LF")
        secret = HOST_CODE[2:-2].encode()
        for name, text in (("QuarnSetup.log", self.log_bytes), ("the output", self.out.encode())):
            check(secret not in text, f"{name} holds the configuration code")
            check(ENROLMENT_KEY.encode() not in text, f"{name} holds the enrolment key")

    def expect_log_line(self, line):
        check(line in self.log_lines, f"QuarnSetup.log has no line {line!r}\n{self.describe()}")


def host_name():
    return f"host,{PORTAL_NAME},{HOST_CODE}.exe"


def guest_name():
    return f"guest,{PORTAL_NAME}.exe"


def host_portal(msi="host.msi"):
    return {"hosts": {HOST_CODE: {"enrollment_key": ENROLMENT_KEY, "MSI_location": f"/files/{msi}",
                                  "MST_location": "/files/host.mst"}},
            "guest": {"MSI_location": "/files/guest.msi", "MST_location": "/files/guest.mst"}}


def expect_nothing_installed(prefix, folder, product):
    check(not prefix.file(folder + "qhstw32.exe").exists(), f"{folder}qhstw32.exe is there")
    check(not prefix.file(folder + "comprof.xml").exists(), f"{folder}comprof.xml is there")
    check(not prefix.product_installed(product), f"the product {product} is registered")
    check(not prefix.processes("qhstw32.exe"), "a host program runs")


def expect_profile(prefix, folder, key):
    """The profile files, with the portal's name and the enrolment key (a guest has none)."""
    comprof_path = prefix.file(folder + "comprof.xml")
    check(comprof_path.exists(), f"no {folder}comprof.xml")
    comprof = comprof_path.read_bytes()
    for line in (f"\t\t\t<Url>{PORTAL_NAME}</Url>\r\n", f"\t\t\t<EnrollKey>{key}</EnrollKey>\r\n"):
        check(line.encode() in comprof, f"comprof.xml has no line {line!r}:\n{comprof!r}")
    uid = prefix.file(folder + "uid.xml").read_bytes()
    check(uid == b'<?xml version="1.0" encoding="utf-8"?>\r\n<ComProf>\r\n\t<Version>4</Version>\r\n'
                b"</ComProf>\r\n", f"uid.xml is {uid!r}")


def expect_host_running(prefix, folder):
    marker = prefix.file(folder + "host-started.txt")
    check(eventually(marker.exists), f"the host program left no {marker.name}: it did not start")
    check(prefix.processes("qhstw32.exe"), "the host program started but does not run")


# The cases without the setup: the packages and the frame under Wine's own msiexec.

def installer_log(path):
    """The lines of an msiexec /l*v log (Wine writes it in the ANSI code page, Windows in UTF-16)."""
    data = path.read_bytes()
    return data.decode("utf-16" if data[:2] == b"\xff\xfe" else "latin-1").splitlines()


def package_with_transform(case):
    """The host package installs its program where the transform says, with the installer
    reporting the properties the setup reads; its removal takes the program away."""
    prefix, packages, log = case.prefix, case.bench.packages, case.folder / "install.log"
    status = prefix.msiexec("/i", host_to_windows(packages / "host.msi"),
                            "TRANSFORMS=" + host_to_windows(packages / "host.mst"), log=log)
    check(status == 0, f"msiexec /i ended with {status}")
    check(prefix.file(HOST_FOLDER + "qhstw32.exe").exists(), f"no {HOST_FOLDER}qhstw32.exe")
    text = installer_log(log)
    for line in (f"Property(S): SOURCELIST = {HOST_FOLDER}", "Property(S): KxInstallOverwrite = 0"):
        check(line in text, f"the installer's log has no line {line!r}")
    check(prefix.product_installed(HOST_PRODUCT), "the host product is not registered")
    # Wine keeps no copy of the transform for later (Windows does, and applies it again at the
    # removal): without it named again, the removal looks for the program in the package's own
    # folder, unregisters the product and leaves the program where it was.
    status = prefix.msiexec("/x", HOST_PRODUCT, "TRANSFORMS=" + host_to_windows(packages / "host.mst"))
    check(status == 0, f"msiexec /x ended with {status}")
    check(not prefix.file(HOST_FOLDER + "qhstw32.exe").exists(), "the removal left qhstw32.exe")


def transform_rows(case):
    """A transform of the maker's changes a property the package has and adds two it lacks; the
    installer reports all three as the transform set them."""
    prefix, packages, log = case.prefix, case.bench.packages, case.folder / "install.log"
    transform = case.folder / "rows.mst"
    run([packages / "bin" / "make_transform", packages / "host.msi", transform,
         "KxInstallOverwrite=1", "QUARN_TENANT=tenant-7", "INSTALLDIR=C:\\Quarn Rows\\"])
    status = prefix.msiexec("/i", host_to_windows(packages / "host.msi"),
                            "TRANSFORMS=" + host_to_windows(transform), log=log)
    check(status == 0, f"msiexec /i ended with {status}")
    text = installer_log(log)
    for line in ("Property(S): KxInstallOverwrite = 1", "Property(S): QUARN_TENANT = tenant-7",
                 "Property(S): SOURCELIST = C:\\Quarn Rows\\"):
        check(line in text, f"the installer's log has no line {line!r}")
    check(prefix.file("C:\\Quarn Rows\\qhstw32.exe").exists(), "no C:\\Quarn Rows\\qhstw32.exe")


def package_generations(case):
    """The earlier host generation installs beside the current one: another product of another
    upgrade code, which is what lets the setup find and remove it."""
    prefix, packages = case.prefix, case.bench.packages
    for msi, folder, product in (("host-earlier.msi", EARLIER_HOST_FOLDER, EARLIER_HOST_PRODUCT),
                                 ("guest.msi", GUEST_FOLDER, GUEST_PRODUCT)):
        mst = ["TRANSFORMS=" + host_to_windows(packages / "guest.mst")] if msi == "guest.msi" else []
        status = prefix.msiexec("/i", host_to_windows(packages / msi), *mst)
        check(status == 0, f"msiexec /i {msi} ended with {status}")
        program = "qgstw32.exe" if msi == "guest.msi" else "qhstw32.exe"
        check(prefix.file(folder + program).exists(), f"no {folder}{program}")
        check(prefix.product_installed(product), f"{msi}: {product} is not registered")


def package_rolled_back(case):
    """The failing package's deferred step fails after its files are in place; the installation
    is rolled back whole."""
    prefix, packages = case.prefix, case.bench.packages
    status = prefix.msiexec("/i", host_to_windows(packages / "host-failing.msi"),
                            "TRANSFORMS=" + host_to_windows(packages / "host.mst"))
    check(status in [code & 255 for code in ROLLED_BACK],
          f"msiexec /i ended with {status}, not a rolled-back installation")
    expect_nothing_installed(prefix, HOST_FOLDER, FAILING_HOST_PRODUCT)


def portal_over_https(case):
    """Wine's own HTTPS client fetches the package from the portal by its name: the name, the
    server certificate and the Root store hold before any setup runs against them."""
    prefix = case.prefix
    status = prefix.msiexec("/i", f"https://{PORTAL_NAME}/files/host.msi",
                            "TRANSFORMS=" + host_to_windows(case.bench.packages / "host.mst"))
    check(status == 0, f"msiexec /i from the portal ended with {status}\n{case.portal.requests()}")
    check("GET /files/host.msi" in case.portal.requests(), "the portal was not asked for host.msi")
    check(prefix.file(HOST_FOLDER + "qhstw32.exe").exists(), f"no {HOST_FOLDER}qhstw32.exe")


def portal_wrong_name(case):
    """A portal whose certificate names another host is refused by Wine's own HTTPS client."""
    status = case.prefix.msiexec("/i", f"https://{PORTAL_NAME}/files/host.msi")
    check(status != 0, "msiexec installed from a portal whose certificate names another host")
    check("GET /files/host.msi" not in case.portal.requests(),
          "a request reached the portal whose certificate names another host")
    expect_nothing_installed(case.prefix, "C:\\Program Files (x86)\\Quarn host 2\\", HOST_PRODUCT)


# The whole runs of the setup.

def host_run(case):
    """A host run installs, writes the profile files and leaves the host program running."""
    result = case.setup_run(host_name())
    result.expect(0, "host")
    result.expect_outcome("product_code", HOST_PRODUCT)
    result.expect_outcome("product_name", "Quarn host")
    result.expect_outcome("install_folder", HOST_FOLDER)
    result.expect_log_line("Folder: " + HOST_FOLDER)
    prefix = case.prefix
    check(prefix.file(HOST_FOLDER + "qhstw32.exe").exists(), f"no {HOST_FOLDER}qhstw32.exe")
    check(prefix.product_installed(HOST_PRODUCT), "the host product is not registered")
    expect_profile(prefix, HOST_FOLDER, ENROLMENT_KEY)
    expect_host_running(prefix, HOST_FOLDER)
    requests = case.portal.requests()
    for target in ("/portal/v2/getInfo", "/portal/v2/time", "/portal/v3/device-configuration",
                   "/files/host.msi", "/files/host.mst"):
        check(f"GET {target}" in requests, f"the portal was not asked for {target}")


def guest_run(case):
    """A guest run installs and registers the qrc scheme for the installed guest program."""
    result = case.setup_run(guest_name())
    result.expect(0, "guest")
    result.expect_outcome("product_code", GUEST_PRODUCT)
    result.expect_outcome("product_name", "Quarn guest")
    result.expect_outcome("install_folder", GUEST_FOLDER)
    prefix = case.prefix
    check(prefix.file(GUEST_FOLDER + "qgstw32.exe").exists(), f"no {GUEST_FOLDER}qgstw32.exe")
    expect_profile(prefix, GUEST_FOLDER, "")
    command = f'"{GUEST_FOLDER}qgstw32.exe" "/URI:%1"'
    for key, name, data in (("HKCR\\qrc", None, "URL:Quarn Remote Control Protocol"),
                            ("HKCR\\qrc", "URL Protocol", ""),
                            ("HKCR\\qrc\\DefaultIcon", None, command + ",1"),
                            ("HKCR\\qrc\\shell\\open\\command", None, command)):
        value = prefix.registry_value(key, name)
        check(value == data, f"{key} {name or '(default)'} is {value!r}, not {data!r}")
    check(not prefix.processes("qhstw32.exe"), "a guest run started a host program")


def upgrade_run(case):
    """An earlier host generation is removed by its upgrade code before the host installs."""
    # Installed without a transform: Wine forgets a transform once installed, so the removal of a
    # transformed product would leave its files where Windows takes them away.
    prefix = case.prefix
    status = prefix.msiexec("/i", host_to_windows(case.bench.packages / "host-earlier.msi"))
    check(status == 0 and prefix.product_installed(EARLIER_HOST_PRODUCT),
          f"the earlier generation did not install ({status})")
    result = case.setup_run(host_name())
    result.expect(0, "host")
    check(not prefix.product_installed(EARLIER_HOST_PRODUCT), "the earlier generation is still registered")
    check(not prefix.file(EARLIER_HOST_FOLDER + "qhstw32.exe").exists(),
          "the earlier generation's program is still there")
    check(prefix.product_installed(HOST_PRODUCT), "the host product is not registered")
    expect_host_running(prefix, HOST_FOLDER)


def failed_installation_run(case):
    """A package whose installation fails is rolled back; the run stops at the installation."""
    result = case.setup_run(host_name())
    check(result.status == 1, f"the setup ended with {result.status}, not 1\n{result.describe()}")
    result.expect_outcome("step", "install")
    result.expect_outcome("source", "installer")
    check(result.outcome.get("code") in ROLLED_BACK,
          f"the installer's code is {result.outcome.get('code')!r}, not one of {ROLLED_BACK}")
    result.expect_log()
    expect_nothing_installed(case.prefix, HOST_FOLDER, FAILING_HOST_PRODUCT)


def refused_certificate_run(case):
    """A portal whose certificate names another host is refused before anything is asked."""
    result = case.setup_run(host_name())
    result.expect(1, "host", "get_configuration", "transfer")
    check("GET /portal" not in case.portal.requests(), "a request reached the refused portal")
    expect_nothing_installed(case.prefix, HOST_FOLDER, HOST_PRODUCT)


def unsigned_package_run(case):
    """An unsigned package is refused before anything is installed."""
    result = case.setup_run(host_name())
    result.expect(1, "host", "install", "installer")
    result.expect_outcome("code", 1625)
    result.expect_log_line("DoInstall() error: the package is not signed")
    expect_nothing_installed(case.prefix, HOST_FOLDER, HOST_PRODUCT)


# The wizard's runs, on an X display of the case's own.

def wizard_host_run(case):
    """Through the wizard, a host run installs and starts the host program; Finish ends the
    setup with status 0."""
    result = case.wizard_run(host_name(), "host")
    check(result.status == 0, f"the setup ended with {result.status}\n{result.describe()}")
    result.expect_log_line("Folder: " + HOST_FOLDER)
    check(case.prefix.product_installed(HOST_PRODUCT), "the host product is not registered")
    expect_profile(case.prefix, HOST_FOLDER, ENROLMENT_KEY)
    expect_host_running(case.prefix, HOST_FOLDER)


def wizard_guest_run(case):
    """Through the wizard, a guest run installs and shows the "My Devices" link, whose click opens
    the portal's address with the system's browser."""
    opened = case.prefix.file(LINK_RECORD)

    def click_link(wizard, image):
        link = link_pixels(image)
        check(link, "the log view shows no link")
        xs, ys = [x for x, _ in link], [y for _, y in link]
        wizard.click((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)
        check(eventually(lambda: opened.exists() and opened.read_bytes().strip()),
              "the click on the link opened nothing")

    result = case.wizard_run(guest_name(), "guest", at_end=click_link)
    check(result.status == 0, f"the setup ended with {result.status}\n{result.describe()}")
    check(case.prefix.file(GUEST_FOLDER + "qgstw32.exe").exists(), f"no {GUEST_FOLDER}qgstw32.exe")
    address = opened.read_bytes().decode(errors="replace").strip()
    check(address == GUEST_PORTAL_URL, f"the link opened {address!r}, not {GUEST_PORTAL_URL!r}")


def wizard_cancel_run(case):
    """Cancel (Escape) while the portal keeps the configuration waiting stops the run: it ends
    with nothing installed and nothing left in %TEMP%, and Finish ends the setup with status 5."""
    def cancel(wizard, log):
        check(eventually(lambda: "Getting configuration..." in log_text(log)),
              "the run never asked for its configuration")
        wizard.keys("Escape")

    result = case.wizard_run(host_name(), while_running=cancel)
    check(result.status == 5, f"the setup ended with {result.status}, not 5\n{result.describe()}")
    expect_nothing_installed(case.prefix, HOST_FOLDER, HOST_PRODUCT)


def link_pixels(image):
    """Where the log view shows its link: the pixels in the colour that Wine's rich-edit control
    draws links in, pure blue (the icons' blues are others)."""
    return [(x, y) for y in range(image.height) for x in range(image.width)
            if image.pixel(x, y) == (0, 0, 255)]


# name -> (function, needs the setup, portal data, the portal's leaf)
CASES = {
    "package_with_transform": (package_with_transform, False, None, "portal"),
    "transform_rows": (transform_rows, False, None, "portal"),
    "package_generations": (package_generations, False, None, "portal"),
    "package_rolled_back": (package_rolled_back, False, None, "portal"),
    "portal_over_https": (portal_over_https, False, None, "portal"),
    "portal_wrong_name": (portal_wrong_name, False, None, "other"),
    "host_run": (host_run, True, host_portal(), "portal"),
    "guest_run": (guest_run, True, host_portal(), "portal"),
    "upgrade_run": (upgrade_run, True, host_portal(), "portal"),
    "failed_installation_run": (failed_installation_run, True, host_portal("host-failing.msi"), "portal"),
    "refused_certificate_run": (refused_certificate_run, True, host_portal(), "other"),
    "unsigned_package_run": (unsigned_package_run, True, host_portal("host-unsigned.msi"), "portal"),
    "wizard_host_run": (wizard_host_run, True, host_portal(), "portal"),
    "wizard_guest_run": (wizard_guest_run, True, host_portal(), "portal"),
    "wizard_cancel_run": (wizard_cancel_run, True, {**host_portal(), "faults": {"getInfo": "stall"}},
                          "portal"),
}
WIZARD_CASES = {"wizard_host_run", "wizard_guest_run", "wizard_cancel_run"}


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--devportal", type=Path)
    parser.add_argument("--work", type=Path)
    parser.add_argument("--setup", type=Path)
    parser.add_argument("--packages", type=Path)
    parser.add_argument("--prefix", type=Path)
    parser.add_argument("--case", action="append", choices=sorted(CASES))
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--screenshots", type=Path)
    options = parser.parse_args()
    if options.list:
        for name, (function, needs_setup, _, _) in CASES.items():
            summary = " ".join(function.__doc__.split())
            print(f"{name}{' (needs --setup)' if needs_setup else ''}: {summary}")
        sys.exit(0)
    if not options.devportal or not options.work:
        parser.error("--devportal and --work are needed")
    if options.setup and not (options.setup / "QuarnSetup.exe").is_file():
        parser.error(f"no QuarnSetup.exe in {options.setup}")
    if os.geteuid() != 0:
        parser.error("the cases bind their own /etc/hosts in a mount namespace: run as root")
    options.work = options.work.resolve()
    return options


def main():
    options = arguments()
    shutil.rmtree(options.work, ignore_errors=True)
    options.work.mkdir(parents=True)
    names = options.case or list(CASES)
    chosen = [name for name in names if options.setup or not CASES[name][1]]
    for name in sorted(set(names) - set(chosen)):
        print(f"SKIPPED {name}: needs --setup")
    started = time.monotonic()
    try:
        bench = Bench(options)
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as error:
        output = getattr(error, "stderr", "") or ""
        print(f"cannot prepare the cases: {error}\n{output}", file=sys.stderr)
        return 2
    print(f"prepared in {time.monotonic() - started:.1f} s: PKI, packages, booted prefix")
    failed = []
    for name in chosen:
        function, _, data, leaf = CASES[name]
        started = time.monotonic()
        case = None
        try:
            case = Case(bench, name, data, leaf, wizard=name in WIZARD_CASES)
            function(case)
            print(f"PASSED {name} ({time.monotonic() - started:.1f} s)")
        except CaseFailed as failure:
            failed.append(name)
            print(f"FAILED {name} ({time.monotonic() - started:.1f} s): {failure}")
        finally:
            if case:
                case.close()
        sys.stdout.flush()
    if not options.keep:
        shutil.rmtree(options.work, ignore_errors=True)
    print(f"{len(chosen) - len(failed)} of {len(chosen)} cases passed"
          + (f"; failed: {', '.join(failed)}" if failed else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
