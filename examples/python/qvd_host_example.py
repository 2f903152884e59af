#!/usr/bin/env python3
"""A Python host with ctypes only: creates Fiscogov.qvdGovUtils through the runtime, calls members by name
(IDispatch) and through the object's function table, and reads the text of a failure; then creates the control
Fiscora.qvdFiscora, connects a sink of its own to the control's events and prints the progress events of one
operation (SaveConfig) as they arrive.

    python3 qvd_host_example.py [FOLDER]

FOLDER is an existing folder for the control's files (a new temporary folder when absent). The control takes a
relative file name beside the host program, which for Python is the interpreter's folder (/usr/bin): every name
handed to it here is absolute.

The runtime is libqvdcom.so.1, found by the dynamic loader (LD_LIBRARY_PATH or the system's folders). The class
registry is the runtime's (QVD_COM_REGISTRY, or the per-user and per-machine files); its type-library section
names the interface description beside the library, which gives the interface ids and each member's slot and
parameter types.
"""
import configparser
import ctypes
import json
import os
import sys
import tempfile

HRESULT = ctypes.c_int32
DISPID = ctypes.c_int32
OLECHAR = ctypes.c_uint16  # UTF-16 code units: ctypes' c_wchar is 4 bytes on Linux
BSTR = ctypes.POINTER(OLECHAR)

VT_EMPTY, VT_I4, VT_R8, VT_DATE, VT_BSTR, VT_DISPATCH, VT_BOOL = 0, 3, 5, 7, 8, 9, 11
DISPATCH_METHOD, DISPATCH_PROPERTYPUT = 1, 4
DISPID_PROPERTYPUT = -3
S_OK, E_NOTIMPL, E_NOINTERFACE = 0, -2147467263, -2147467262  # 0x80004001, 0x80004002
DISP_E_EXCEPTION = -2147352567  # 0x80020009
CLSCTX_INPROC_SERVER = 1


class GUID(ctypes.Structure):
    _fields_ = [("Data1", ctypes.c_uint32), ("Data2", ctypes.c_uint16), ("Data3", ctypes.c_uint16),
                ("Data4", ctypes.c_uint8 * 8)]


class VARIANT(ctypes.Structure):
    class _Value(ctypes.Union):
        _fields_ = [("lVal", ctypes.c_int32), ("dblVal", ctypes.c_double), ("boolVal", ctypes.c_int16),
                    ("bstrVal", BSTR), ("byref", ctypes.c_void_p), ("reserved", ctypes.c_uint64 * 2)]

    _anonymous_ = ("value",)
    _fields_ = [("vt", ctypes.c_uint16), ("wReserved1", ctypes.c_uint16), ("wReserved2", ctypes.c_uint16),
                ("wReserved3", ctypes.c_uint16), ("value", _Value)]


class DISPPARAMS(ctypes.Structure):
    _fields_ = [("rgvarg", ctypes.POINTER(VARIANT)), ("rgdispidNamedArgs", ctypes.POINTER(DISPID)),
                ("cArgs", ctypes.c_uint32), ("cNamedArgs", ctypes.c_uint32)]


class EXCEPINFO(ctypes.Structure):
    _fields_ = [("wCode", ctypes.c_uint16), ("wReserved", ctypes.c_uint16), ("bstrSource", BSTR),
                ("bstrDescription", BSTR), ("bstrHelpFile", BSTR), ("dwHelpContext", ctypes.c_uint32),
                ("pvReserved", ctypes.c_void_p), ("pfnDeferredFillIn", ctypes.c_void_p), ("scode", HRESULT)]


com = ctypes.CDLL("libqvdcom.so.1")
com.SysAllocStringLen.restype = BSTR
com.SysAllocStringLen.argtypes = [ctypes.POINTER(OLECHAR), ctypes.c_uint32]
com.SysFreeString.argtypes = [BSTR]
com.SysStringByteLen.restype = ctypes.c_uint32
com.SysStringByteLen.argtypes = [BSTR]
com.VariantInit.argtypes = [ctypes.POINTER(VARIANT)]
com.VariantClear.argtypes = [ctypes.POINTER(VARIANT)]
com.CLSIDFromProgID.restype = HRESULT
com.CLSIDFromProgID.argtypes = [ctypes.POINTER(OLECHAR), ctypes.POINTER(GUID)]
com.CLSIDFromString.restype = HRESULT
com.CLSIDFromString.argtypes = [ctypes.POINTER(OLECHAR), ctypes.POINTER(GUID)]
com.CoCreateInstance.restype = HRESULT
com.CoCreateInstance.argtypes = [ctypes.POINTER(GUID), ctypes.c_void_p, ctypes.c_uint32, ctypes.POINTER(GUID),
                                 ctypes.POINTER(ctypes.c_void_p)]
com.GetErrorInfo.restype = HRESULT
com.GetErrorInfo.argtypes = [ctypes.c_uint32, ctypes.POINTER(ctypes.c_void_p)]
IID_NULL = GUID.in_dll(com, "IID_NULL")
IID_IUnknown = GUID.in_dll(com, "IID_IUnknown")
IID_IDispatch = GUID.in_dll(com, "IID_IDispatch")
IID_IConnectionPointContainer = GUID.in_dll(com, "IID_IConnectionPointContainer")


def olestr(text):
    """A NUL-terminated UTF-16 buffer (what an OLECHAR* argument wants)."""
    units = text.encode("utf-16-le")
    return ctypes.cast(ctypes.create_string_buffer(units + b"\0\0", len(units) + 2), ctypes.POINTER(OLECHAR))


def new_bstr(text):
    units = text.encode("utf-16-le")
    buffer = ctypes.create_string_buffer(units, len(units))
    return com.SysAllocStringLen(ctypes.cast(buffer, ctypes.POINTER(OLECHAR)), len(units) // 2)


def bstr_text(value):
    if not value:
        return ""
    return ctypes.string_at(value, com.SysStringByteLen(value)).decode("utf-16-le")


def method(obj, slot, restype, *argtypes):
    """The function in slot `slot` of the object's table (the object itself is its first argument)."""
    table = ctypes.cast(obj, ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p))).contents
    return ctypes.CFUNCTYPE(restype, ctypes.c_void_p, *argtypes)(table[slot])


# IUnknown and IDispatch slots, fixed by the binary contract.
def release(obj):
    method(obj, 2, ctypes.c_uint32)(obj)


def query_interface(obj, iid):
    result = ctypes.c_void_p()
    hr = method(obj, 0, HRESULT, ctypes.POINTER(GUID), ctypes.POINTER(ctypes.c_void_p))(
        obj, ctypes.byref(iid), ctypes.byref(result))
    return hr, result


def error_info_text():
    """The description of the calling thread's error object, which a failing call leaves behind."""
    info = ctypes.c_void_p()
    if com.GetErrorInfo(0, ctypes.byref(info)) != 0 or not info:
        return "(no error object)"
    text = BSTR()
    method(info, 5, HRESULT, ctypes.POINTER(BSTR))(info, ctypes.byref(text))  # IErrorInfo::GetDescription
    release(info)
    try:
        return bstr_text(text)
    finally:
        com.SysFreeString(text)


def to_variant(variant, value):
    com.VariantInit(ctypes.byref(variant))
    if isinstance(value, bool):
        variant.vt, variant.boolVal = VT_BOOL, -1 if value else 0
    elif isinstance(value, str):
        variant.vt, variant.bstrVal = VT_BSTR, new_bstr(value)
    else:
        variant.vt, variant.lVal = VT_I4, value


def put_by_name(obj, name, value):
    """IDispatch::Invoke of a property put: the value is the one argument, named DISPID_PROPERTYPUT."""
    names = (ctypes.POINTER(OLECHAR) * 1)(olestr(name))
    dispid = DISPID(-1)
    hr = method(obj, 5, HRESULT, ctypes.POINTER(GUID), ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32,
                ctypes.POINTER(DISPID))(obj, ctypes.byref(IID_NULL), names, 1, 0, ctypes.byref(dispid))
    if hr < 0:
        return hr
    variant, put = VARIANT(), DISPID(DISPID_PROPERTYPUT)
    to_variant(variant, value)
    params = DISPPARAMS(ctypes.pointer(variant), ctypes.pointer(put), 1, 1)
    info, arg_err = EXCEPINFO(), ctypes.c_uint32(0)
    hr = method(obj, 6, HRESULT, DISPID, ctypes.POINTER(GUID), ctypes.c_uint32, ctypes.c_uint16,
                ctypes.POINTER(DISPPARAMS), ctypes.POINTER(VARIANT), ctypes.POINTER(EXCEPINFO),
                ctypes.POINTER(ctypes.c_uint32))(obj, dispid, ctypes.byref(IID_NULL), 0, DISPATCH_PROPERTYPUT,
                                                 ctypes.byref(params), None, ctypes.byref(info),
                                                 ctypes.byref(arg_err))
    com.VariantClear(ctypes.byref(variant))
    for text in (info.bstrDescription, info.bstrSource, info.bstrHelpFile):
        com.SysFreeString(text)
    return hr


def call_by_name(obj, name, *args):
    """IDispatch::GetIDsOfNames, then Invoke as a method; returns (HRESULT, result VARIANT, EXCEPINFO)."""
    names = (ctypes.POINTER(OLECHAR) * 1)(olestr(name))
    dispid = DISPID(-1)
    hr = method(obj, 5, HRESULT, ctypes.POINTER(GUID), ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32,
                ctypes.POINTER(DISPID))(obj, ctypes.byref(IID_NULL), names, 1, 0, ctypes.byref(dispid))
    if hr < 0:
        return hr, None, None
    variants = (VARIANT * len(args))()
    for i, arg in enumerate(reversed(args)):  # DISPPARAMS holds the arguments last to first
        to_variant(variants[i], arg)
    params = DISPPARAMS(variants, None, len(args), 0)
    result, info, arg_err = VARIANT(), EXCEPINFO(), ctypes.c_uint32(0)
    hr = method(obj, 6, HRESULT, DISPID, ctypes.POINTER(GUID), ctypes.c_uint32, ctypes.c_uint16,
                ctypes.POINTER(DISPPARAMS), ctypes.POINTER(VARIANT), ctypes.POINTER(EXCEPINFO),
                ctypes.POINTER(ctypes.c_uint32))(obj, dispid, ctypes.byref(IID_NULL), 0, DISPATCH_METHOD,
                                                 ctypes.byref(params), ctypes.byref(result), ctypes.byref(info),
                                                 ctypes.byref(arg_err))
    for variant in variants:
        com.VariantClear(ctypes.byref(variant))
    return hr, result, info


def registry_files():
    if os.environ.get("QVD_COM_REGISTRY"):
        return [os.environ["QVD_COM_REGISTRY"]]
    data = os.environ.get("XDG_DATA_HOME") or os.path.expanduser("~/.local/share")
    return [os.path.join(data, "qvd", "com-registry.ini"), "/etc/qvd/com-registry.ini"]


def interface_description(library):
    """The description the class registry names for a type library."""
    for file_name in registry_files():
        registry = configparser.ConfigParser(interpolation=None)
        registry.read(file_name, encoding="utf-8")
        for section in registry.sections():
            values = registry[section]
            if section.lower().startswith("typelib\\") and values.get("Name") == library and values.get("Description"):
                with open(values["Description"], encoding="utf-8") as description:
                    return json.load(description)
    raise SystemExit(f"no interface description of {library} in the class registry")


# The C types a member's parameters travel as through the function table.
CTYPES = {"BSTR": BSTR, "int32_t": ctypes.c_int32, "VARIANT_BOOL": ctypes.c_int16, "DATE": ctypes.c_double,
          "double": ctypes.c_double}


def table_member(obj, interface, name):
    """A callable for the member `name`, built from its description: arguments in, result out."""
    member = next(m for m in interface["members"] if m["name"] == name)
    argtypes = [CTYPES[p["type"]] for p in member["params"]]
    result_type = CTYPES[member["result"]["type"]]
    function = method(obj, member["slot"], HRESULT, *argtypes, ctypes.POINTER(result_type))

    def call(*args):
        converted = [new_bstr(a) if isinstance(a, str) else a for a in args]
        result = result_type()
        hr = function(obj, *converted, ctypes.byref(result))
        for value in converted:
            if isinstance(value, BSTR):
                com.SysFreeString(value)
        if result_type is BSTR:
            text = bstr_text(result)
            com.SysFreeString(result)
            return hr, text
        return hr, result.value

    return call


class EventSink:
    """An IDispatch of the host's own, built from ctypes callbacks: the control calls its Invoke for each event
    (DISPID, DISPATCH_METHOD, the arguments last to first in DISPPARAMS). It answers QueryInterface for
    IUnknown, IDispatch and the event interface; this object keeps it alive, so AddRef and Release only count."""

    def __init__(self, events_iid, on_event):
        self.events_iid, self.on_event, self.references = events_iid, on_event, 1
        This = ctypes.c_void_p
        self.functions = [  # slots 0 to 6 of IDispatch, kept referenced while the sink lives
            ctypes.CFUNCTYPE(HRESULT, This, ctypes.POINTER(GUID), ctypes.POINTER(ctypes.c_void_p))(
                self._query_interface),
            ctypes.CFUNCTYPE(ctypes.c_uint32, This)(self._add_ref),
            ctypes.CFUNCTYPE(ctypes.c_uint32, This)(self._release),
            ctypes.CFUNCTYPE(HRESULT, This, ctypes.POINTER(ctypes.c_uint32))(self._get_type_info_count),
            ctypes.CFUNCTYPE(HRESULT, This, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p)(
                lambda *_: E_NOTIMPL),
            ctypes.CFUNCTYPE(HRESULT, This, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32,
                             ctypes.c_void_p)(lambda *_: E_NOTIMPL),
            ctypes.CFUNCTYPE(HRESULT, This, DISPID, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint16,
                             ctypes.POINTER(DISPPARAMS), ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)(
                self._invoke),
        ]
        self.table = (ctypes.c_void_p * 7)(*[ctypes.cast(f, ctypes.c_void_p) for f in self.functions])
        self.object = (ctypes.c_void_p * 1)(ctypes.addressof(self.table))  # its first word points to the table
        self.pointer = ctypes.c_void_p(ctypes.addressof(self.object))

    def _query_interface(self, this, iid, result):
        if bytes(iid.contents) in (bytes(IID_IUnknown), bytes(IID_IDispatch), bytes(self.events_iid)):
            result[0] = this
            self.references += 1
            return S_OK
        result[0] = None
        return E_NOINTERFACE

    def _add_ref(self, _this):
        self.references += 1
        return self.references

    def _release(self, _this):
        self.references -= 1
        return self.references

    @staticmethod
    def _get_type_info_count(_this, count):
        count[0] = 0
        return S_OK

    def _invoke(self, _this, dispid, _iid, _lcid, _flags, params, _result, _info, _arg_err):
        args = []
        for i in reversed(range(params.contents.cArgs)):
            arg = params.contents.rgvarg[i]
            args.append(bstr_text(arg.bstrVal) if arg.vt == VT_BSTR else str(arg.lVal) if arg.vt == VT_I4 else "")
        self.on_event(dispid, args)
        return S_OK


def connect(obj, events_iid, sink):
    """IConnectionPointContainer::FindConnectionPoint (slot 4), then IConnectionPoint::Advise (slot 5); returns
    the connection point and the cookie that Unadvise (slot 6) takes."""
    hr, container = query_interface(obj, IID_IConnectionPointContainer)
    if hr < 0:
        raise SystemExit(f"no connection points (0x{hr & 0xFFFFFFFF:08X})")
    point = ctypes.c_void_p()
    hr = method(container, 4, HRESULT, ctypes.POINTER(GUID), ctypes.POINTER(ctypes.c_void_p))(
        container, ctypes.byref(events_iid), ctypes.byref(point))
    release(container)
    if hr < 0:
        raise SystemExit(f"no connection point for the events (0x{hr & 0xFFFFFFFF:08X})")
    cookie = ctypes.c_uint32(0)
    hr = method(point, 5, HRESULT, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32))(
        point, sink.pointer, ctypes.byref(cookie))
    if hr < 0:
        raise SystemExit(f"Advise failed (0x{hr & 0xFFFFFFFF:08X})")
    return point, cookie


def disconnect(point, cookie):
    method(point, 6, HRESULT, ctypes.c_uint32)(point, cookie)
    release(point)


def show_events(folder):
    """The control's progress events of one operation: a sink connected to IqvdFiscoraEvents while SaveConfig
    writes the settings into the folder."""
    description = interface_description("Fiscora")
    events = next(i for i in description["interfaces"] if i["name"] == "IqvdFiscoraEvents")
    events_iid = GUID()
    com.CLSIDFromString(olestr(events["iid"]), ctypes.byref(events_iid))
    clsid, control = GUID(), ctypes.c_void_p()
    hr = com.CLSIDFromProgID(olestr("Fiscora.qvdFiscora"), ctypes.byref(clsid))
    if hr >= 0:
        hr = com.CoCreateInstance(ctypes.byref(clsid), None, CLSCTX_INPROC_SERVER, ctypes.byref(IID_IDispatch),
                                  ctypes.byref(control))
    if hr < 0:
        raise SystemExit(f"creation of the control failed (0x{hr & 0xFFFFFFFF:08X}): {error_info_text()}")
    sink = EventSink(events_iid, lambda dispid, args: print(f"event {dispid}: " + " | ".join(args), flush=True))
    point, cookie = connect(control, events_iid, sink)

    # Absolute names: a relative one would be taken beside the interpreter.
    for name, value in (("DiagnosticMode", False), ("DiretorioLogErro", folder), ("DiretorioLog", folder)):
        hr = put_by_name(control, name, value)
        if hr < 0:
            raise SystemExit(f"{name} failed (0x{hr & 0xFFFFFFFF:08X})")
    hr, result, info = call_by_name(control, "SaveConfig", os.path.join(folder, "NFComConfig.ini"))
    if hr < 0:
        print(f"SaveConfig failed (0x{hr & 0xFFFFFFFF:08X}):", bstr_text(info.bstrDescription) if info else "")
    if result is not None:
        com.VariantClear(ctypes.byref(result))

    disconnect(point, cookie)
    release(control)
    return 0 if hr >= 0 else 1


def main():
    clsid = GUID()
    hr = com.CLSIDFromProgID(olestr("Fiscogov.qvdGovUtils"), ctypes.byref(clsid))
    utils = ctypes.c_void_p()
    if hr >= 0:
        hr = com.CoCreateInstance(ctypes.byref(clsid), None, CLSCTX_INPROC_SERVER, ctypes.byref(IID_IDispatch),
                                  ctypes.byref(utils))
    if hr < 0:
        raise SystemExit(f"creation failed (0x{hr & 0xFFFFFFFF:08X}): {error_info_text()}")

    hr, result, _ = call_by_name(utils, "Czro", "7", 3)
    print("Czro by name:", bstr_text(result.bstrVal) if hr >= 0 and result.vt == VT_BSTR else "")
    com.VariantClear(ctypes.byref(result))
    hr, _, info = call_by_name(utils, "XsdDateTimeToDateTime", "2024-99-99T99:99:99")
    print(f"XsdDateTimeToDateTime by name failed (0x{hr & 0xFFFFFFFF:08X}):",
          bstr_text(info.bstrDescription) if hr == DISP_E_EXCEPTION else "")
    for text in (info.bstrDescription, info.bstrSource, info.bstrHelpFile):
        com.SysFreeString(text)

    description = interface_description("Fiscogov")
    interface = next(i for i in description["interfaces"] if i["name"] == "IqvdGovUtils")
    iid = GUID()
    com.CLSIDFromString(olestr(interface["iid"]), ctypes.byref(iid))
    hr, table = query_interface(utils, iid)
    if hr < 0:
        raise SystemExit("IqvdGovUtils is not available")
    hr, text = table_member(table, interface, "Czro")("7", 3)
    print("Czro through the function table:", text if hr >= 0 else "")
    hr, _ = table_member(table, interface, "XsdDateTimeToDateTime")("2024-99-99T99:99:99")
    print(f"XsdDateTimeToDateTime through the function table failed (0x{hr & 0xFFFFFFFF:08X}):", error_info_text())
    release(table)
    release(utils)

    if len(sys.argv) > 1:
        return show_events(os.path.abspath(sys.argv[1]))
    with tempfile.TemporaryDirectory() as folder:
        return show_events(folder)


if __name__ == "__main__":
    sys.exit(main())
