"""A game that completes the handshake and never reads again.

On loopback the kernel buffers megabytes for such a game (a socket's send
buffer grows to several megabytes): half an hour of telemetry, so within a
30 s run the bridge would never feel it. This game gets there in seconds. It
asks for the smallest receive buffer and a tiny segment size before it
connects, which keeps the bridge's send buffer for it small, and then sends
pings until that buffer is full of their pongs (answered inside the WebSocket
layer), within a second. From then on every write to it waits: the situation
of a game that hung long ago, until the bridge closes it 30 s later for
having heard nothing from it (its pings stopped with the bridge's pongs)."""

import datetime
import re
import socket
import time

import procstat
import wsframe

_SMALLEST_RECEIVE_BUFFER = 2304  # the kernel's floor; asking for less gives this
_TINY_SEGMENT = 88
_PING_LIMIT = 3000  # 390 KB; about a thousand pongs fill the bridge's send buffer
_PING_PAYLOAD = b"p" * 125


def _shrink(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, _SMALLEST_RECEIVE_BUFFER)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, _TINY_SEGMENT)


class StalledGame:
    def __init__(self, server_port):
        self.server_port = server_port
        self.connected_at = time.monotonic()
        self.connected_wall = time.time()  # the clock of the bridge's log lines
        self.sock, _ = wsframe.connect(server_port, before_connect=_shrink)
        self.port = self.sock.getsockname()[1]
        self.sock.setblocking(False)
        self._ping = wsframe.ping_frame(_PING_PAYLOAD)
        self._unsent = b""
        self.pings_sent = 0
        self._send_pings()

    def _send_pings(self):
        """Sends pings while the server takes them: it answers each with a
        pong until its writes to this game wait. A frame the socket took only
        in part is finished first on the next call."""
        while self._unsent or self.pings_sent < _PING_LIMIT:
            if not self._unsent:
                self._unsent = self._ping
                self.pings_sent += 1
            try:
                sent = self.sock.send(self._unsent)
            except BlockingIOError:
                return
            self._unsent = self._unsent[sent:]

    def queues(self):
        """Bytes the server has not got rid of, and bytes waiting unread here."""
        server_side = procstat.socket_queues(self.server_port, self.port)
        game_side = procstat.socket_queues(self.port, self.server_port)
        return (server_side[0] if server_side else None), (game_side[1] if game_side else None)

    def wait_until_server_blocked(self, timeout=45.0, steady_for=1.5):
        """Seconds from connecting until the server's send queue to this game
        stopped growing (its writes now wait), or None if it kept growing
        until `timeout`."""
        started = time.monotonic()
        last, since = None, started
        while time.monotonic() - started < timeout:
            self._send_pings()
            queued, _ = self.queues()
            now = time.monotonic()
            if queued != last:
                last, since = queued, now
            elif queued and now - since >= steady_for:
                return since - self.connected_at
            time.sleep(0.1)
        return None

    def closed_by_bridge_after(self, bridge_log):
        """Seconds from connecting until the bridge closed this game for not
        answering (its log line), or None if it did not."""
        line = re.search(rf"^(\S+)Z WARN .*game stopped answering: closed peer=127\.0\.0\.1:{self.port}\b",
                         bridge_log, re.MULTILINE)
        if not line:
            return None
        closed = datetime.datetime.fromisoformat(line.group(1)).replace(tzinfo=datetime.timezone.utc)
        return closed.timestamp() - self.connected_wall

    def close(self):
        self.sock.close()
