"""The peer talks only to loopback and to its own projector subnets (inside network namespaces that a
test made); every destination and every sender is checked against that before use."""

import ipaddress


class Scope:
    def __init__(self, projectors):
        self.nets = [ipaddress.IPv4Network("127.0.0.0/8")]
        for pj in projectors:
            if not pj.loopback:
                self.nets.append(pj.network)

    def allowed(self, ip):
        try:
            addr = ipaddress.IPv4Address(ip)
        except ValueError:
            return False
        return any(addr in n for n in self.nets)

    def check(self, ip):
        if not self.allowed(ip):
            raise PermissionError("address %s is outside loopback and the projector subnets" % ip)
        return ip
