"""The device properties that ggml's Vulkan back end bases its choices on.

ggml picks pipeline variants, specialisation constants and subgroup settings
from a handful of device properties (subgroup size and operations, full
subgroups, 16-bit round-to-even). compute_bench's `caps` shows only some of
them, so they are read here from the Vulkan loader directly, for the device
that compute_bench would open under the same RMS_DEVICE.
"""

import ctypes
import os

SUBGROUP_ARITHMETIC = 0x04
SUBGROUP_BALLOT = 0x08
SUBGROUP_SHUFFLE = 0x10
STAGE_COMPUTE = 0x20

_ST_APPLICATION_INFO = 0
_ST_INSTANCE_CREATE_INFO = 1
_ST_FEATURES_2 = 1000059000
_ST_PROPERTIES_2 = 1000059001
_ST_VULKAN_1_1_PROPERTIES = 50
_ST_VULKAN_1_2_PROPERTIES = 52
_ST_SUBGROUP_SIZE_CONTROL_PROPERTIES = 1000225000
_ST_SUBGROUP_SIZE_CONTROL_FEATURES = 1000225002
_PHYSICAL_DEVICE_TYPE_CPU = 4
_API_1_2 = (1 << 22) | (2 << 12)

_u32 = ctypes.c_uint32
_ptr = ctypes.c_void_p


class _AppInfo(ctypes.Structure):
    _fields_ = [("sType", _u32), ("pNext", _ptr), ("pApplicationName", ctypes.c_char_p),
                ("applicationVersion", _u32), ("pEngineName", ctypes.c_char_p),
                ("engineVersion", _u32), ("apiVersion", _u32)]


class _InstanceInfo(ctypes.Structure):
    _fields_ = [("sType", _u32), ("pNext", _ptr), ("flags", _u32),
                ("pApplicationInfo", ctypes.POINTER(_AppInfo)),
                ("enabledLayerCount", _u32), ("ppEnabledLayerNames", _ptr),
                ("enabledExtensionCount", _u32), ("ppEnabledExtensionNames", _ptr)]


# Only the leading members are named; the tails are room for the rest,
# which the driver fills and nobody reads.
class _Properties2(ctypes.Structure):
    _fields_ = [("sType", _u32), ("pNext", _ptr),
                ("apiVersion", _u32), ("driverVersion", _u32), ("vendorID", _u32),
                ("deviceID", _u32), ("deviceType", _u32), ("deviceName", ctypes.c_char * 256),
                ("rest", ctypes.c_uint8 * 2048)]


class _Vulkan11Properties(ctypes.Structure):
    _fields_ = [("sType", _u32), ("pNext", _ptr), ("deviceUUID", ctypes.c_uint8 * 16),
                ("driverUUID", ctypes.c_uint8 * 16), ("deviceLUID", ctypes.c_uint8 * 8),
                ("deviceNodeMask", _u32), ("deviceLUIDValid", _u32), ("subgroupSize", _u32),
                ("subgroupSupportedStages", _u32), ("subgroupSupportedOperations", _u32),
                ("rest", ctypes.c_uint8 * 256)]


class _Vulkan12Properties(ctypes.Structure):
    _fields_ = [("sType", _u32), ("pNext", _ptr), ("driverID", _u32),
                ("driverName", ctypes.c_char * 256), ("driverInfo", ctypes.c_char * 256),
                ("conformanceVersion", ctypes.c_uint8 * 4),
                ("denormBehaviorIndependence", _u32), ("roundingModeIndependence", _u32),
                ("shaderSignedZeroInfNanPreserve", _u32 * 3), ("shaderDenormPreserve", _u32 * 3),
                ("shaderDenormFlushToZero", _u32 * 3), ("shaderRoundingModeRTEFloat16", _u32),
                ("rest", ctypes.c_uint8 * 1024)]


class _SubgroupSizeControlProperties(ctypes.Structure):
    _fields_ = [("sType", _u32), ("pNext", _ptr), ("minSubgroupSize", _u32),
                ("maxSubgroupSize", _u32), ("maxComputeWorkgroupSubgroups", _u32),
                ("requiredSubgroupSizeStages", _u32)]


class _Features2(ctypes.Structure):
    _fields_ = [("sType", _u32), ("pNext", _ptr), ("features", _u32 * 55),
                ("rest", ctypes.c_uint8 * 64)]


class _SubgroupSizeControlFeatures(ctypes.Structure):
    _fields_ = [("sType", _u32), ("pNext", _ptr), ("subgroupSizeControl", _u32),
                ("computeFullSubgroups", _u32)]


class DeviceFacts:
    """What the back end reads from the device, by ggml's own field names."""

    def __init__(self, name, subgroup_size, stages, operations, size_control,
                 required_size_stages, full_subgroups, rte_fp16):
        self.name = name
        self.subgroup_size = subgroup_size
        self.subgroup_size_log2 = subgroup_size.bit_length() - 1
        compute = bool(stages & STAGE_COMPUTE)
        self.subgroup_arithmetic = compute and bool(operations & SUBGROUP_ARITHMETIC)
        self.subgroup_shuffle = compute and bool(operations & SUBGROUP_SHUFFLE)
        self.subgroup_ballot = compute and bool(operations & SUBGROUP_BALLOT)
        self.subgroup_size_control = bool(size_control) and bool(required_size_stages & STAGE_COMPUTE)
        self.subgroup_require_full_support = bool(full_subgroups)
        self.float_controls_rte_fp16 = bool(rte_fp16)

    def summary(self):
        yes = lambda b: "yes" if b else "no"
        return (f"{self.name}: subgroup size {self.subgroup_size}, subgroup arithmetic/shuffle/ballot "
                f"{yes(self.subgroup_arithmetic)}/{yes(self.subgroup_shuffle)}/{yes(self.subgroup_ballot)}, "
                f"full subgroups {yes(self.subgroup_require_full_support)}, "
                f"16-bit round-to-even {yes(self.float_controls_rte_fp16)}")


def _chain(*structs):
    for a, b in zip(structs, structs[1:]):
        a.pNext = ctypes.cast(ctypes.pointer(b), _ptr)


def read(device_filter):
    """Facts of the device compute_bench picks for RMS_DEVICE=device_filter
    (the first whose name contains it; None: the first that is not a CPU
    implementation). Raises RuntimeError when there is none."""
    try:
        vk = ctypes.CDLL("libvulkan.so.1")
    except OSError as e:
        raise RuntimeError(f"cannot load the Vulkan loader: {e}")
    app = _AppInfo(_ST_APPLICATION_INFO, None, b"ggml-repro", 1, None, 0, _API_1_2)
    ici = _InstanceInfo(_ST_INSTANCE_CREATE_INFO, None, 0, ctypes.pointer(app), 0, None, 0, None)
    instance = _ptr()
    vk.vkCreateInstance.argtypes = [ctypes.POINTER(_InstanceInfo), _ptr, ctypes.POINTER(_ptr)]
    if vk.vkCreateInstance(ctypes.byref(ici), None, ctypes.byref(instance)) != 0:
        raise RuntimeError("vkCreateInstance failed")
    try:
        vk.vkEnumeratePhysicalDevices.argtypes = [_ptr, ctypes.POINTER(_u32), _ptr]
        count = _u32(0)
        vk.vkEnumeratePhysicalDevices(instance, ctypes.byref(count), None)
        devices = (_ptr * count.value)()
        vk.vkEnumeratePhysicalDevices(instance, ctypes.byref(count), devices)
        vk.vkGetPhysicalDeviceProperties2.argtypes = [_ptr, _ptr]
        vk.vkGetPhysicalDeviceFeatures2.argtypes = [_ptr, _ptr]
        for pd in devices[:count.value]:
            p2 = _Properties2(sType=_ST_PROPERTIES_2)
            p11 = _Vulkan11Properties(sType=_ST_VULKAN_1_1_PROPERTIES)
            p12 = _Vulkan12Properties(sType=_ST_VULKAN_1_2_PROPERTIES)
            psc = _SubgroupSizeControlProperties(sType=_ST_SUBGROUP_SIZE_CONTROL_PROPERTIES)
            _chain(p2, p11, p12, psc)
            vk.vkGetPhysicalDeviceProperties2(pd, ctypes.cast(ctypes.pointer(p2), _ptr))
            name = p2.deviceName.decode(errors="replace")
            if device_filter is None:
                if p2.deviceType == _PHYSICAL_DEVICE_TYPE_CPU:
                    continue
            elif device_filter not in name:
                continue
            f2 = _Features2(sType=_ST_FEATURES_2)
            fsc = _SubgroupSizeControlFeatures(sType=_ST_SUBGROUP_SIZE_CONTROL_FEATURES)
            _chain(f2, fsc)
            vk.vkGetPhysicalDeviceFeatures2(pd, ctypes.cast(ctypes.pointer(f2), _ptr))
            return DeviceFacts(name, p11.subgroupSize, p11.subgroupSupportedStages,
                               p11.subgroupSupportedOperations, fsc.subgroupSizeControl,
                               psc.requiredSubgroupSizeStages, fsc.computeFullSubgroups,
                               p12.shaderRoundingModeRTEFloat16)
        raise RuntimeError(f"no Vulkan device matches RMS_DEVICE={device_filter!r}"
                           if device_filter is not None else "no Vulkan device that is not a CPU")
    finally:
        vk.vkDestroyInstance.argtypes = [_ptr, _ptr]
        vk.vkDestroyInstance(instance, None)


if __name__ == "__main__":
    print(read(os.environ.get("RMS_DEVICE")).summary())
