#!/usr/bin/python3
"""Makes the fuzz targets' seed inputs from real peers: the operator's update server, pyftpdlib and
vsftpd, Python's web server, Info-ZIP zip and Python's zipfile, and the launcher's own resource packer.

Usage: make_seeds.py BUILD_DIR FUZZ_BUILD_DIR
  BUILD_DIR       an ordinary build (for zentrel-update-server)
  FUZZ_BUILD_DIR  a fuzz or ordinary build (for fuzz_pack_index, whose packer makes the index seeds)

Writes fuzz/corpus/<target>/ afresh. The seeds stay small: each is one meaningful exchange or file.
"""
import hashlib
import http.server
import io
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
KEY = bytes.fromhex("5AC31E")
# Chunk plans put before the streams of the chunked targets: whole pieces, single bytes, 3-byte pieces.
PLANS = [b"\x07\x00", b"\x00\x00", b"\x02\x11"]
# For the session's frames: the stream starting 63488 and 65408 bytes into the receive ring, in
# pieces of up to 3 and 16 bytes, so that the replies wrap around the ring's end.
WRAP_PLANS = {"behind": b"\xfa\x00", "two_behind_in_one_write": b"\xfc\xf0"}


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect(port, tries=100):
    for _ in range(tries):
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("no server on port %d" % port)


def recv_until_closed(sock):
    data = b""
    while True:
        try:
            piece = sock.recv(65536)
        except socket.timeout:
            break
        if not piece:
            break
        data += piece
    return data


# ---- update-server protocol ----

def frame(body):
    return b"\xaa\x55" + len(body).to_bytes(2, "little") + body + b"\x55\xaa"


def request(packet):
    """A request as the launcher frames it: the opcode in clear, then the packet scrambled."""
    scrambled = bytes(b ^ KEY[i % 3] for i, b in enumerate(packet))
    return frame(bytes([packet[0]]) + scrambled)


def version_request():
    return request(b"\x01")


def download_info_request(version):
    return request(b"\x02" + version.to_bytes(2, "little"))


def update_server_seeds(build):
    exe = os.path.join(build, "tools/updateserver/zentrel-update-server")
    port = free_port()
    with tempfile.TemporaryDirectory() as tmp:
        ini = os.path.join(tmp, "server.ini")
        with open(os.path.join(HERE, "..", "tools/updateserver/sample.ini")) as f:
            text = f.read().replace("Port=15100", "Port=%d" % port)
        text = text.replace("Version=1536", "Version=1537") + "1537=Ardenhold1537.zip\n"
        with open(ini, "w") as f:
            f.write(text)
        server = subprocess.Popen([exe, ini], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            exchanges = {
                "version": [version_request()],
                "current": [version_request(), download_info_request(1537)],
                "behind": [version_request(), download_info_request(1534)],
                "two_behind_in_one_write": [version_request() + download_info_request(1535)],
            }
            for name, requests in exchanges.items():
                sock = connect(port)
                for r in requests:
                    sock.sendall(r)
                    time.sleep(0.05)
                sock.shutdown(socket.SHUT_WR)
                replies = recv_until_closed(sock)
                sock.close()
                sent = b"".join(requests)
                for i, plan in enumerate(PLANS[:2]):
                    write("session_frames", "%s_%d" % (name, i), plan + replies)
                    write("update_server", "%s_%d" % (name, i), plan + sent)
                # The replies arriving once the ring has wrapped (the plan's high bits fill it first).
                if name in ("behind", "two_behind_in_one_write"):
                    write("session_frames", name + "_wrapped", WRAP_PLANS[name] + replies)
                # The reply bodies on their own, as the session hands them to DecodeBody.
                at = 0
                n = 0
                while at + 6 <= len(replies):
                    length = int.from_bytes(replies[at + 2:at + 4], "little")
                    write("update_replies", "%s_%d" % (name, n), replies[at + 4:at + 4 + length])
                    at += length + 6
                    n += 1
        finally:
            server.terminate()
            server.wait()
    # Requests the server refuses: an unknown opcode, another key, a long body it reads past.
    write("update_server", "unknown_opcode", PLANS[0] + request(b"\x07"))
    write("update_server", "wrong_key", PLANS[0] + frame(b"\x01\x02"))
    write("update_server", "long_body", PLANS[2] + request(b"\x01" + bytes(200)))


# ---- FTP ----

FTP_COMMANDS = [b"USER anonymous", b"PASS player@zentrel.com", b"CWD /", b"CWD patches",
                b"SIZE Ardenhold1537.zip", b"REST 1024", b"PASV", b"ABOR", b"QUIT"]


def ftp_dialogue(port):
    """The replies of a server to what the launcher's client asks, as one byte stream."""
    sock = connect(port)
    sock.settimeout(2)
    received = b""

    def read_reply():
        nonlocal received
        data = b""
        while True:
            piece = sock.recv(4096)
            if not piece:
                return data
            data += piece
            lines = data.split(b"\r\n")
            # A reply ends with a line "NNN text" (a blank after the code).
            if any(len(l) > 3 and l[3:4] == b" " and l[:3].isdigit() for l in lines[:-1]) and data.endswith(b"\r\n"):
                return data

    received += read_reply()
    for command in FTP_COMMANDS:
        sock.sendall(command + b"\r\n")
        try:
            received += read_reply()
        except socket.timeout:
            pass
    sock.close()
    return received


def ftp_listing(port):
    import ftplib
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=5)
    ftp.login()
    lines = []
    ftp.retrlines("LIST", lines.append)
    ftp.quit()
    return ("\r\n".join(lines) + "\r\n").encode()


def make_ftp_root(root):
    os.makedirs(os.path.join(root, "patches"))
    os.makedirs(os.path.join(root, "launcher"))
    with open(os.path.join(root, "patches", "Ardenhold1537.zip"), "wb") as f:
        f.write(os.urandom(3000))
    with open(os.path.join(root, "readme.txt"), "w") as f:
        f.write("hello\n")


def with_pyftpdlib(root, action):
    port = free_port()
    script = ("import sys\nfrom pyftpdlib.authorizers import DummyAuthorizer\n"
              "from pyftpdlib.handlers import FTPHandler\nfrom pyftpdlib.servers import FTPServer\n"
              "a = DummyAuthorizer(); a.add_anonymous(sys.argv[1])\n"
              "h = FTPHandler; h.authorizer = a\n"
              "FTPServer(('127.0.0.1', int(sys.argv[2])), h).serve_forever()\n")
    server = subprocess.Popen(["/usr/bin/python3", "-c", script, root, str(port)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        connect(port).close()
        return action(port)
    finally:
        server.terminate()
        server.wait()


def with_vsftpd(root, action):
    port = free_port()
    with tempfile.TemporaryDirectory() as tmp:
        empty = os.path.join(tmp, "empty")
        os.makedirs(empty)
        conf = os.path.join(tmp, "vsftpd.conf")
        with open(conf, "w") as f:
            f.write("listen=YES\nlisten_ipv6=NO\nbackground=NO\nlisten_port=%d\nlisten_address=127.0.0.1\n"
                    "anonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\nanon_root=%s\n"
                    "secure_chroot_dir=%s\nseccomp_sandbox=NO\n" % (port, root, empty))
            if os.getuid() != 0:
                f.write("run_as_launching_user=YES\n")
        os.chmod(root, 0o755)
        server = subprocess.Popen(["/usr/sbin/vsftpd", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            connect(port).close()
            return action(port)
        finally:
            server.terminate()
            server.wait()


def ftp_seeds():
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "root")
        make_ftp_root(root)
        for name, run in (("pyftpdlib", with_pyftpdlib), ("vsftpd", with_vsftpd)):
            stream = run(root, ftp_dialogue)
            # Mode byte: bit 0 runs the client's commands (0: the reply reader alone); bits 1-2 the
            # read-buffer size; bits 3-5 the logon table's row.
            write("ftp_replies", name + "_replies", PLANS[0] + b"\x06" + stream)
            write("ftp_replies", name + "_logon", PLANS[0] + b"\x07" + stream)
            write("ftp_replies", name + "_logon_small_reads", PLANS[2] + b"\x01" + stream)
            write("ftp_listing", name + "_list", run(root, ftp_listing))
    # Replies real servers send that the dialogue above does not bring.
    write("ftp_replies", "multiline_welcome", PLANS[0] + b"\x06" +
          b"230-Welcome\r\n230-More\r\n230 Done\r\n227 Entering Passive Mode (127,0,0,1,156,64).\r\n")
    # Listing styles no server here writes: EPLF, NetWare, NetPresenz, VMS/MultiNet, MS-DOS.
    write("ftp_listing", "eplf", b"+i8388621.29609,m824255902,/,\tdev\r\n+i8388621.44468,m839956783,r,s10376,\tRFCEPLF\r\n")
    write("ftp_listing", "netware", b"d [R----F--] supervisor            512       Jan 16 18:53    login\r\n"
          b"- [R----F--] rhesus             214059       Oct 20 15:27    cx.exe\r\n")
    write("ftp_listing", "netpresenz", b"drwxrwxrwx               folder        2 May 10  1996 network\r\n"
          b"-------r--         326  1391972  1392298 Nov 22  1995 MegaPhone.sit\r\n")
    write("ftp_listing", "vms", b"CORE.DIR;1      1  8-SEP-1996 16:09 [SYSTEM] (RWE,RWE,RE,RE)\r\n"
          b"00README.TXT;1      2 30-DEC-1996 17:44 [SYSTEM] (RWED,RWED,RE,RE)\r\n")
    write("ftp_listing", "msdos", b"04-27-00  09:09PM       <DIR>          licensed\r\n"
          b"07-18-00  10:16AM       <DIR>          pub\r\n04-14-00  03:47PM                  589 readme.htm\r\n")
    write("ftp_listing", "unix_link", b"total 2\r\nlrwxrwxrwx   1 root     other          7 Jan 25 00:17 bin -> usr/bin\r\n")


# ---- launcher-file list over HTTP ----

def launcher_list_seeds():
    with tempfile.TemporaryDirectory() as tmp:
        os.makedirs(os.path.join(tmp, "launcher"))
        body = "Zentrel launcher files\n"
        for name, content in (("Launcher.exe", b"launcher"), ("Option.exe", b"option"), ("Sub/Tool.dll", b"tool")):
            body += "|%s|%s\n" % (name, hashlib.md5(content).hexdigest().upper())
        with open(os.path.join(tmp, "launcher", "launcher.list"), "w") as f:
            f.write(body)
        with open(os.path.join(tmp, "launcher", "launcher.list.sig"), "w") as f:
            f.write("zentrel-sig-1 " + "ab" * 64 + "\n")

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=tmp, **kwargs)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            def get(path):
                sock = connect(server.server_address[1])
                sock.sendall(b"GET /" + path + b" HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
                data = recv_until_closed(sock)
                sock.close()
                return data
            listed = get(b"launcher/launcher.list")
            write("launcher_list", "list", listed)
            write("launcher_list", "list_with_signature_line",
                  listed + b"zentrel-sig-1 " + b"cd" * 64)
            write("launcher_list", "not_found", get(b"launcher/missing.list"))
        finally:
            server.shutdown()
    write("launcher_list", "unsafe_names", b"HTTP/1.0 200 OK\r\n\r\n|../evil|00|/etc/passwd|11|C:boot.ini|22|ok.txt| 3 3 |odd")


# ---- Server.ini ----

def settings_seeds():
    write("settings", "readme", b"""[Server]
Count=1
IP0=127.0.0.1
Port=15100
[Version]
Files=1534
[Join]
Registration site=https://www.ardenhold.com
[Hdr]
Status=1
[Ftp]
Password=player@zentrel.com
[Protocol]
Key=5AC31E
[Update]
PublicKey=d04ab232742bb4ab3a1368bd4615e4e6d0224ab71a016baf8520a332c9778737
[Launch]
CommandLine=zentrel 1
Runner=
""")
    write("settings", "minimal_with_comments", b"; the game's settings\r\n[Server]\r\nCount=3\r\nIP0=update.ardenhold.com\r\n"
          b"Port=15100x\r\n[Version]\r\nFiles=70000\r\n[Hdr]\r\nStatus=false\r\n")
    write("settings", "repeated_key", b"[Server]\nCount=1\nCount=2\n")


# ---- patch archives ----

def extract_seeds():
    with tempfile.TemporaryDirectory() as tmp:
        tree = os.path.join(tmp, "tree")
        os.makedirs(os.path.join(tree, "Data"))
        with open(os.path.join(tree, "Data", "readme.txt"), "w") as f:
            f.write("new readme, version 1537\n" * 3)
        with open(os.path.join(tree, "Ardenhold.exe"), "wb") as f:
            f.write(b"MZ" + bytes(100))
        with open(os.path.join(tree, "Locked.dll"), "w") as f:
            f.write("replacement")
        out = os.path.join(tmp, "deflated.zip")
        subprocess.run(["zip", "-q", "-r", "-X", out, "Data", "Ardenhold.exe", "Locked.dll"], cwd=tree, check=True)
        write("extract_archive", "infozip_deflated.zip", open(out, "rb").read())
        out = os.path.join(tmp, "stored.zip")
        subprocess.run(["zip", "-q", "-r", "-X", "-0", out, "Data"], cwd=tree, check=True)
        write("extract_archive", "infozip_stored.zip", open(out, "rb").read())
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("Data/", "")
        archive.writestr("Data/readme.txt", "written by zipfile\n")
        archive.writestr("Server.ini", "[Version]\nFiles=1537\n")
    write("extract_archive", "zipfile_with_folders.zip", buffer.getvalue())
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("Data\\windows.txt", "a Windows separator\n")
    write("extract_archive", "zipfile_backslash.zip", buffer.getvalue())
    buffer = io.BytesIO()
    zipfile.ZipFile(buffer, "w").close()
    write("extract_archive", "empty.zip", buffer.getvalue())


# ---- resource index ----

def entry(name, offset, size):
    return len(name).to_bytes(4, "little") + name + offset.to_bytes(4, "little") + size.to_bytes(4, "little")


def pack_seeds(fuzz_build):
    exe = os.path.join(fuzz_build, "fuzz", "fuzz_pack_index")
    with tempfile.TemporaryDirectory() as tmp:
        index = os.path.join(tmp, "index")
        # An empty index as the packer creates it, then what the packer made of it.
        write("pack_index", "empty", b"\0\0\0\0")
        shutil.copy(os.path.join(CORPUS, "pack_index", "empty"), index)
        for round in ("first_pack", "second_pack"):
            run = subprocess.run([exe, index], env=dict(os.environ, ZENTREL_FUZZ_KEEP_SCRATCH="1"),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True)
            kept = [l.split(": ", 1)[1] for l in run.stderr.splitlines() if l.startswith("scratch folder kept: ")][0]
            packed = open(os.path.join(kept, "UI", "ui.hdr"), "rb").read()
            shutil.rmtree(kept)
            write("pack_index", round, packed)
            with open(index, "wb") as f:
                f.write(packed)
    # A packer killed between an entry and its count: the entry stands beyond the count.
    first = open(os.path.join(CORPUS, "pack_index", "first_pack"), "rb").read()
    count = int.from_bytes(first[:4], "little")
    write("pack_index", "entry_beyond_count", (count - 1).to_bytes(4, "little") + first[4:])


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    build, fuzz_build = (os.path.abspath(a) for a in sys.argv[1:])
    shutil.rmtree(CORPUS, ignore_errors=True)
    update_server_seeds(build)
    ftp_seeds()
    launcher_list_seeds()
    settings_seeds()
    extract_seeds()
    pack_seeds(fuzz_build)
    return 0


if __name__ == "__main__":
    sys.exit(main())
