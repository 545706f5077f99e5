"""A bare WebSocket client on a plain socket: the opening handshake, masked
text frames built in advance, and a reader of the server's frames.

The latency probe sends from here rather than through a WebSocket library so
that the instant it stamps is the instant of the send call, with nothing
(framing, masking, an event loop) in between."""

import base64
import hashlib
import os
import socket
import struct

_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
_HANDSHAKE_LIMIT = 16384


def connect(port, timeout=5.0, before_connect=None):
    """A socket to 127.0.0.1:port with the handshake done; also the bytes
    read past the handshake response (the start of the first frames)."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if before_connect:
        before_connect(sock)
    sock.settimeout(timeout)
    sock.connect(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    key = base64.b64encode(os.urandom(16))
    sock.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (port, key))
    response = b""
    while b"\r\n\r\n" not in response:
        chunk = sock.recv(4096)
        if not chunk or len(response) > _HANDSHAKE_LIMIT:
            raise ConnectionError("no handshake response")
        response += chunk
    head, _, rest = response.partition(b"\r\n\r\n")
    accept = base64.b64encode(hashlib.sha1(key + _GUID).digest())
    if not head.startswith(b"HTTP/1.1 101") or accept not in head:
        raise ConnectionError("handshake refused: " + head.split(b"\r\n")[0].decode(errors="replace"))
    return sock, rest


def text_frame(text):
    """One masked text frame, as a client must send it."""
    return _masked_frame(0x1, text.encode())


def ping_frame(payload):
    """One masked ping; the server answers with a pong carrying the payload."""
    if len(payload) > 125:
        raise ValueError("a ping carries at most 125 bytes")
    return _masked_frame(0x9, payload)


def pong_frame(payload):
    """One masked pong, the answer every WebSocket library gives a ping by itself."""
    return _masked_frame(0xA, payload)


def _masked_frame(opcode, payload):
    mask = os.urandom(4)
    first = 0x80 | opcode  # a whole message in one frame
    if len(payload) < 126:
        head = struct.pack("!BB", first, 0x80 | len(payload))
    elif len(payload) < 65536:
        head = struct.pack("!BBH", first, 0x80 | 126, len(payload))
    else:
        head = struct.pack("!BBQ", first, 0x80 | 127, len(payload))
    masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return head + mask + masked


class FrameReader:
    """Cuts the server's byte stream into (opcode, payload) frames. The
    server sends whole, unmasked messages, one frame each."""

    def __init__(self, initial=b""):
        self._buffer = bytearray(initial)

    def feed(self, data):
        self._buffer += data
        frames = []
        while True:
            frame = self._take()
            if frame is None:
                return frames
            frames.append(frame)

    def _take(self):
        buf = self._buffer
        if len(buf) < 2:
            return None
        opcode = buf[0] & 0x0F
        length = buf[1] & 0x7F
        offset = 2
        if length == 126:
            if len(buf) < 4:
                return None
            length = struct.unpack_from("!H", buf, 2)[0]
            offset = 4
        elif length == 127:
            if len(buf) < 10:
                return None
            length = struct.unpack_from("!Q", buf, 2)[0]
            offset = 10
        if len(buf) < offset + length:
            return None
        payload = bytes(buf[offset:offset + length])
        del buf[:offset + length]
        return opcode, payload
