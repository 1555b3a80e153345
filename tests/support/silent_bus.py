"""A hung session bus for tests: a socket that accepts connections and never answers."""

import atexit
import os
import shutil
import socket
import tempfile
import threading


class SilentBus:
    """A socket that accepts connections and never answers: a hung session bus."""

    def __init__(self):
        self.directory = tempfile.mkdtemp(prefix="shotlux-silent-")
        atexit.register(shutil.rmtree, self.directory, True)
        self.path = os.path.join(self.directory, "bus")
        self.address = "unix:path=" + self.path
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(64)
        self.accepted = []
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.accepted.append(connection)

    def close(self):
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        for connection in self.accepted:
            connection.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
