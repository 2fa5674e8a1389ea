'''The network service as the dialer's tests need it: the stock
NetworkManager mock with a few dial-up profiles, one wired device, the
AgentManager, Update2 on every profile, activations that stay "activating"
until the test moves them, and two test hooks: SetEntryState moves an
active connection (State and StateChanged), AskSecrets asks a secret agent
for a password the way the service would.'''

import dbus

import dbusmock
from dbusmock import MOCK_IFACE
from dbusmock.templates import networkmanager as nm
from dbusmock.templates.networkmanager import *  # noqa: F401,F403 (the stock mock methods)

BUS_NAME = nm.BUS_NAME
MAIN_OBJ = nm.MAIN_OBJ
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

AGENT_MANAGER_OBJ = '/org/freedesktop/NetworkManager/AgentManager'
AGENT_MANAGER_IFACE = 'org.freedesktop.NetworkManager.AgentManager'

PROFILES = [
    {'connection': {'id': 'Office', 'type': 'gsm'}, 'gsm': {'username': 'olduser', 'apn': 'internet'}},
    {'connection': {'id': 'Depot', 'type': 'cdma'}, 'cdma': {'username': 'depot', 'number': '#777'}},
    {'connection': {'id': 'Home DSL', 'type': 'pppoe'}, 'pppoe': {'username': 'dsl'}},
    {'connection': {'id': 'Phone', 'type': 'bluetooth'}, 'bluetooth': {'type': 'dun'},
     'gsm': {'username': 'phone'}},
    {'connection': {'id': 'Pan', 'type': 'bluetooth'}, 'bluetooth': {'type': 'panu'}},
    {'connection': {'id': 'Wired', 'type': '802-3-ethernet'}},
    # Damaged profiles: no id, a type of the wrong shape, a username that is no text.
    {'connection': {'type': 'gsm'}, 'gsm': {'username': 'x'}},
    {'connection': {'id': 'Odd', 'type': dbus.Array(['gsm'], signature='s')}, 'gsm': {}},
    {'connection': {'id': 'Numbers', 'type': 'pppoe'}, 'pppoe': {'username': dbus.Array([1, 2], signature='y')}},
]


def _activate(self, conn, dev, ap):
    active = dbusmock.get_object(nm.MANAGER_OBJ).Get(nm.MANAGER_IFACE, 'ActiveConnections')
    count = 0
    while dbus.ObjectPath('/org/freedesktop/NetworkManager/ActiveConnection/' + str(count)) in active:
        count += 1
    devices = [] if str(dev) == '/' else [dev]
    return dbus.ObjectPath(nm.AddActiveConnection(self, devices, conn, ap, str(count),
                                                  dbus.UInt32(nm.NMActiveConnectionState.NM_ACTIVE_CONNECTION_STATE_ACTIVATING)))


def _active_of(entry_id):
    for path in dbusmock.get_object(nm.MANAGER_OBJ).Get(nm.MANAGER_IFACE, 'ActiveConnections'):
        if dbusmock.get_object(path).Get(nm.ACTIVE_CONNECTION_IFACE, 'Id') == entry_id:
            return dbusmock.get_object(path)
    raise dbus.exceptions.DBusException('no active connection ' + entry_id, name=MOCK_IFACE + '.NoSuchEntry')


def _profile_of(entry_id):
    for path in dbusmock.get_object(nm.SETTINGS_OBJ).Get(nm.SETTINGS_IFACE, 'Connections'):
        if dbusmock.get_object(path).settings['connection']['id'] == entry_id:
            return path
    raise dbus.exceptions.DBusException('no profile ' + entry_id, name=MOCK_IFACE + '.NoSuchEntry')


def load(mock, parameters):
    nm.load(mock, parameters)
    nm.AddEthernetDevice(mock, 'mock_Ethernet1', 'eth0', nm.DeviceState.DISCONNECTED)
    manager = dbusmock.get_object(nm.MANAGER_OBJ)
    manager.activate_connection = _activate
    mock.AddObject(AGENT_MANAGER_OBJ, AGENT_MANAGER_IFACE, {'Registered': ''}, [
        ('Register', 's', '', f"self.Set('{AGENT_MANAGER_IFACE}', 'Registered', args[0])"),
        ('Unregister', '', '', f"self.Set('{AGENT_MANAGER_IFACE}', 'Registered', '')"),
    ])
    for profile in PROFILES:
        settings = {name: dict(values) for name, values in profile.items()}
        path = nm.SettingsAddConnection(mock, settings)
        dbusmock.get_object(path).AddMethod(nm.CSETTINGS_IFACE, 'Update2', 'a{sa{sv}}ua{sv}', 'a{sv}',
                                            'self.ConnectionUpdate(self, args[0]); '
                                            'ret = dbus.Dictionary({}, signature="sv")')


@dbus.service.method(MOCK_IFACE, in_signature='suu', out_signature='')
def SetEntryState(self, entry_id, state, reason):
    active = _active_of(entry_id)
    active.Set(nm.ACTIVE_CONNECTION_IFACE, 'State', dbus.UInt32(state))
    active.EmitSignal(nm.ACTIVE_CONNECTION_IFACE, 'StateChanged', 'uu', [dbus.UInt32(state), dbus.UInt32(reason)])


@dbus.service.method(MOCK_IFACE, in_signature='sssu', out_signature='s')
def AskSecrets(self, agent, entry_id, setting, flags):
    proxy = self.connection.get_object(agent, '/org/freedesktop/NetworkManager/SecretAgent', introspect=False)
    got = proxy.GetSecrets(dbus.Dictionary({'connection': {'id': entry_id}}, signature='sa{sv}'),
                           dbus.ObjectPath(_profile_of(entry_id)), setting, dbus.Array([], signature='s'),
                           dbus.UInt32(flags), dbus_interface='org.freedesktop.NetworkManager.SecretAgent',
                           signature='a{sa{sv}}osasu')
    return str(got[setting]['password'])
