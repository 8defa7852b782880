'''Reads a StatusNotifierItem and its com.canonical.dbusmenu menu, as a tray
host would, and prints them as one JSON object.

usage: sni_probe.py ADDRESS ITEM [CLICK_LABEL]
  ITEM is "<bus name><object path>" as the watcher recorded it. With
  CLICK_LABEL, sends the "clicked" event to the entry with that label first.
'''

import json
import sys

import dbus


def main():
    address, item = sys.argv[1], sys.argv[2]
    click = sys.argv[3] if len(sys.argv) > 3 else None
    slash = item.index('/')
    service, path = item[:slash], item[slash:]

    bus = dbus.bus.BusConnection(address)
    props = dbus.Interface(bus.get_object(service, path), 'org.freedesktop.DBus.Properties')
    sni = props.GetAll('org.kde.StatusNotifierItem')
    menu_obj = bus.get_object(service, sni['Menu'])
    menu = dbus.Interface(menu_obj, 'com.canonical.dbusmenu')
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature='s'))

    entries = []
    for child in layout[2]:
        item_id, item_props = int(child[0]), child[1]
        entries.append({
            'id': item_id,
            'label': str(item_props.get('label', '')),
            'enabled': bool(item_props.get('enabled', True)),
            'type': str(item_props.get('type', 'standard')),
        })

    if click is not None:
        target = next(e['id'] for e in entries if e['label'] == click)
        menu.Event(dbus.Int32(target), 'clicked', dbus.String('', variant_level=1), dbus.UInt32(0))

    print(json.dumps({
        'id': str(sni.get('Id', '')),
        'title': str(sni.get('Title', '')),
        'icon_name': str(sni.get('IconName', '')),
        'icon_theme_path': str(sni.get('IconThemePath', '')),
        'entries': entries,
    }))


main()
