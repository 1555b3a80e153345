"""The exchange directories that the tool and the companion must both refuse,
each with the reason both give: one table for the two suites, since they
apply one rule."""

import os

OTHER_USER = 65534  # nobody; directories are given to it as root


def untrusted_exchange_directories(exchange):
    """(name, arrange, reason) for the exchange directory `exchange`; arrange()
    builds the case on a data directory that has nothing below it yet."""
    vendor = os.path.dirname(exchange)
    elsewhere = os.path.join(os.path.dirname(vendor), "elsewhere")

    def made(mode=None, vendor_mode=None, owner=None, vendor_owner=None):
        def arrange():
            os.makedirs(exchange, mode=0o700)
            for path, path_mode, path_owner in ((exchange, mode, owner), (vendor, vendor_mode, vendor_owner)):
                if path_owner is not None:
                    os.chown(path, path_owner, path_owner)
                if path_mode is not None:
                    os.chmod(path, path_mode)
        return arrange

    def linked():
        os.makedirs(vendor, mode=0o700)
        os.makedirs(elsewhere, mode=0o700)
        os.symlink(elsewhere, exchange)

    cases = [
        ("mode 0777", made(mode=0o777), "other users can write to it"),
        ("mode 0720", made(mode=0o720), "other users can write to it"),
        ("a symbolic link", linked, "it is a symbolic link"),
        ("its parent mode 0777", made(vendor_mode=0o777), "other users can write to its parent " + vendor),
    ]
    if os.getuid() == 0:
        cases += [
            ("another user's", made(owner=OTHER_USER), "it belongs to another user"),
            ("its parent another user's, mode 0777", made(vendor_mode=0o777, vendor_owner=OTHER_USER),
             "its parent %s belongs to another user" % vendor),
        ]
    return cases


def refusal(exchange, reason):
    return "cannot use the exchange directory %s: %s" % (exchange, reason)
