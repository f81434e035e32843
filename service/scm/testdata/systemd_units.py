'''Stand-in for systemd's manager on D-Bus, for the service-control tests.

Run with python3-dbusmock on a private bus:

    /usr/bin/python3 -m dbusmock --session -t systemd_units.py -p '{"units": {...}}'

Each unit is "name.service": {property: value, ...}. Recognised keys:
  ActiveState   "inactive" (default), "active", "failed", "activating", ...
  LoadState     "loaded" (default) or "masked"
  FreezerState  "running" (default), "frozen", ...
  Requires      list of unit names this unit requires (RequiredBy follows)
  RefuseManualStart  true: StartUnit answers OnlyByDependency
  StartDelayMs / StopDelayMs  stay "activating" / "deactivating" this long
                (a negative delay never finishes)
  StartResult   "active" (default) or "failed": the state a start ends in

StartUnit and StopUnit behave as systemd's do for these units. The mock
interface adds GetControlLog() -> as, the "start NAME" / "stop NAME" controls
received in order.
'''

import dbus
from gi.repository import GLib

from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'org.freedesktop.systemd1'
MAIN_OBJ = '/org/freedesktop/systemd1'
MAIN_IFACE = 'org.freedesktop.systemd1.Manager'
UNIT_IFACE = 'org.freedesktop.systemd1.Unit'
JOB_IFACE = 'org.freedesktop.systemd1.Job'
SYSTEM_BUS = False

UNIT_TYPES = ('.service', '.socket', '.target', '.device', '.mount', '.automount', '.swap',
              '.timer', '.path', '.slice', '.scope')
NO_JOB = dbus.Struct((dbus.UInt32(0), dbus.ObjectPath('/')), signature='uo')


def error(name, text):
    return dbus.exceptions.DBusException(text, name=name)


def unit_path(name):
    escaped = ''.join(c if c.isalnum() else '_%02x' % ord(c) for c in name)
    return '/org/freedesktop/systemd1/unit/' + escaped


def load(mock, parameters):
    mock.units = {}      # name -> path
    mock.settings = {}   # name -> the unit's parameters
    mock.control_log = []
    mock.next_job = 1
    mock.AddProperties(MAIN_IFACE, {'Version': dbus.String('252')})
    units = parameters.get('units', {})
    required_by = {}
    for name, spec in units.items():
        for target in spec.get('Requires', []):
            required_by.setdefault(target, []).append(name)
    for name, spec in units.items():
        add_unit(mock, name, spec, required_by.get(name, []))


def add_unit(mock, name, spec, required_by):
    path = unit_path(name)
    mock.units[name] = path
    mock.settings[name] = spec
    mock.AddObject(path, UNIT_IFACE, {
        'Id': dbus.String(name),
        'Names': dbus.Array([name], signature='s'),
        'LoadState': dbus.String(spec.get('LoadState', 'loaded')),
        'ActiveState': dbus.String(spec.get('ActiveState', 'inactive')),
        'SubState': dbus.String('dead'),
        'FreezerState': dbus.String(spec.get('FreezerState', 'running')),
        'Requires': dbus.Array(spec.get('Requires', []), signature='s'),
        'RequiredBy': dbus.Array(required_by, signature='s'),
        'BoundBy': dbus.Array([], signature='s'),
        'Job': NO_JOB,
    }, [])


def unit_object(mock, name):
    return mockobject.objects[mock.units[name]]


def valid_name(name):
    return any(name.endswith(t) and len(name) > len(t) for t in UNIT_TYPES) and '/' not in name


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='o')
def GetUnit(self, name):
    if name not in self.units or self.settings[name].get('LoadState') == 'not-found':
        raise error('org.freedesktop.systemd1.NoSuchUnit', f'Unit {name} not loaded.')
    return self.units[name]


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='o')
def LoadUnit(self, name):
    name = str(name)
    if not valid_name(name):
        raise error('org.freedesktop.DBus.Error.InvalidArgs', f'Unit name {name} is not valid.')
    if name not in self.units:
        add_unit(self, name, {'LoadState': 'not-found'}, [])
    return self.units[name]


def run_job(mock, name, kind, transient, final, delay_ms):
    unit = unit_object(mock, name)
    job_id = mock.next_job
    mock.next_job += 1
    job_path = f'/org/freedesktop/systemd1/job/{job_id}'
    mock.AddObject(job_path, JOB_IFACE, {'Id': dbus.UInt32(job_id),
                                         'JobType': dbus.String(kind),
                                         'State': dbus.String('running')}, [])

    def finish():
        unit.props[UNIT_IFACE]['Job'] = NO_JOB
        unit.UpdateProperties(UNIT_IFACE, {'ActiveState': dbus.String(final)})
        mock.RemoveObject(job_path)
        mock.EmitSignal(MAIN_IFACE, 'JobRemoved', 'uoss', [job_id, job_path, name, 'done'])
        return False

    if delay_ms == 0:
        finish()
    else:
        # dbusmock cannot announce a struct property: set it in place.
        unit.props[UNIT_IFACE]['Job'] = dbus.Struct(
            (dbus.UInt32(job_id), dbus.ObjectPath(job_path)), signature='uo')
        unit.UpdateProperties(UNIT_IFACE, {'ActiveState': dbus.String(transient)})
        if delay_ms > 0:
            GLib.timeout_add(delay_ms, finish)
    return job_path


def checked_unit(mock, name):
    name = str(name)
    if name not in mock.units or mock.settings[name].get('LoadState') == 'not-found':
        raise error('org.freedesktop.systemd1.NoSuchUnit', f'Unit {name} not found.')
    return name


@dbus.service.method(MAIN_IFACE, in_signature='ss', out_signature='o')
def StartUnit(self, name, _mode):
    name = checked_unit(self, name)
    spec = self.settings[name]
    if spec.get('LoadState') == 'masked':
        raise error('org.freedesktop.systemd1.UnitMasked', f'Unit {name} is masked.')
    if spec.get('RefuseManualStart'):
        raise error('org.freedesktop.systemd1.OnlyByDependency',
                    f'Operation refused, unit {name} may be requested by dependency only.')
    self.control_log.append('start ' + name)
    return run_job(self, name, 'start', 'activating', spec.get('StartResult', 'active'),
                   int(spec.get('StartDelayMs', 0)))


@dbus.service.method(MAIN_IFACE, in_signature='ss', out_signature='o')
def StopUnit(self, name, _mode):
    name = checked_unit(self, name)
    self.control_log.append('stop ' + name)
    return run_job(self, name, 'stop', 'deactivating', 'inactive',
                   int(self.settings[name].get('StopDelayMs', 0)))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def GetControlLog(self):
    return dbus.Array(self.control_log, signature='s')
