'''A StatusNotifierWatcher stand-in for python-dbusmock (--template <this file>).

Records each registered item as "<sender><path>" (the form the KDE watcher
uses) in the RegisteredStatusNotifierItems property and says a host is
present, so indicator libraries export their item instead of falling back.
'''

import dbus

BUS_NAME = 'org.kde.StatusNotifierWatcher'
MAIN_OBJ = '/StatusNotifierWatcher'
MAIN_IFACE = 'org.kde.StatusNotifierWatcher'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({
        'RegisteredStatusNotifierItems': dbus.Array([], signature='s'),
        'IsStatusNotifierHostRegistered': True,
        'ProtocolVersion': dbus.Int32(0),
    }, signature='sv'))
    mock.AddMethod(MAIN_IFACE, 'RegisterStatusNotifierHost', 's', '', '')


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='', sender_keyword='sender')
def RegisterStatusNotifierItem(self, service, sender=None):
    item = service if service.startswith(':') or not service.startswith('/') else sender + service
    items = list(self.Get(MAIN_IFACE, 'RegisteredStatusNotifierItems'))
    items.append(item)
    self.Set(MAIN_IFACE, 'RegisteredStatusNotifierItems', dbus.Array(items, signature='s'))
    self.EmitSignal(MAIN_IFACE, 'StatusNotifierItemRegistered', 's', [item])
