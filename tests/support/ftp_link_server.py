#!/usr/bin/python3
"""An FTP server for host tests that lists a symbolic link as a link ("lrwxrwxrwx ... name ->
target"), the way some FTP servers do: MLSD and MLST are switched off, so clients list with LIST,
which reports a link itself rather than its target's type. One login with full rights in ROOT.
Usage: ftp_link_server.py PORT ROOT USER PASSWORD"""
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class LinkListingHandler(FTPHandler):
    proto_cmds = {name: command for name, command in FTPHandler.proto_cmds.items()
                  if name not in ("MLSD", "MLST")}


def main():
    port, root, user, password = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    LinkListingHandler.authorizer = authorizer
    FTPServer(("127.0.0.1", int(port)), LinkListingHandler).serve_forever()


if __name__ == "__main__":
    main()
