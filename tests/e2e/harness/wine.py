"""COM ports of a Wine prefix: Wine opens COM<n> as whatever its link dosdevices/com<n>
leads to, so a case's peer becomes a Windows COM port by a link there."""

import os


class DosDevices:
    def __init__(self, prefix):
        self.folder = os.path.join(prefix, "dosdevices")
        self._links = []

    def link(self, com, target):
        """COM<com> of the prefix leads to `target` until `remove()`."""
        link = os.path.join(self.folder, "com%d" % com)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(target, link)
        self._links.append(link)

    def remove(self):
        for link in self._links:
            if os.path.lexists(link):
                os.remove(link)
        self._links = []
