"""Point files (LAS, VZK and the side formats) as numpy arrays, and the tool.

    points, header = trevalon.read("tile.vzk", keep_class=[2])
    trevalon.write("ground.vzk", points, header)
    status = trevalon.run(["-i", "tile.las", "-o", "marked.las"])

`points` is a structured array with one row per point and the fields of its
point format: X, Y, Z (the stored integers; x = X * scales[0] + offsets[0]),
intensity, return_number, number_of_returns, scan_direction_flag,
edge_of_flight_line, classification, synthetic, key_point, withheld,
overlap and scanner_channel (point formats 6-10), scan_angle_rank (0-5) or
scan_angle (6-10, in units of 0.006 degrees), user_data, point_source_id,
gps_time, red, green, blue, nir, the wave packet fields (wavepacket_index,
wavepacket_offset, wavepacket_size, return_point_wave_location, x_t, y_t,
z_t) and the extra bytes by their names (bytes no descriptor names form the
field extra_bytes), as stored; extra_values() gives them scaled, with their
no-data as NaN, and set_extra_values() stores such values back. `header` is
a dict.

Every failure raises Error; wrong arguments raise its subclasses
ArgumentError (also a ValueError) and ArgumentTypeError (also a TypeError).
"""

import os
import sys

import numpy as np

from . import _trevalon

__all__ = ["Error", "ArgumentError", "ArgumentTypeError", "read", "write", "point_dtype",
           "extra_values", "set_extra_values", "run"]


class Error(RuntimeError):
    """A file could not be read or written; the message is the error line."""


class ArgumentError(Error, ValueError):
    """An argument holds a value the call cannot take."""


class ArgumentTypeError(Error, TypeError):
    """An argument is of a type the call cannot take."""


def _text(value, what):
    """A path or option word as text the compiled part can pass on whole."""
    text = os.fspath(value)
    if isinstance(text, bytes):
        text = os.fsdecode(text)
    if "\0" in text:
        raise ArgumentError(f"{what} {text!r} holds a NUL character")
    return text


def _word(value):
    if isinstance(value, bool):
        raise ArgumentTypeError("a flag takes True or False, not inside a list")
    if isinstance(value, (str, bytes, os.PathLike)):
        return _text(value, "option value")
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        return repr(float(value))
    raise ArgumentTypeError(f"option value {value!r} is neither a number nor a text")


def _options(options):
    """Keyword arguments as command-line options: keep_class=[2] is
    '-keep_class 2', inside=(x0, y0, x1, y1) '-inside x0 y0 x1 y1', a flag
    True (or False to leave it out)."""
    words = []
    for key, value in options.items():
        flag = "-" + key
        if value is True:
            words.append(flag)
        elif value is False or value is None:
            continue
        elif isinstance(value, (list, tuple, np.ndarray)):
            words.append(flag)
            words.extend(_word(v) for v in value)
        else:
            words += [flag, _word(value)]
    return words


def _path(path):
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise ArgumentTypeError(f"a path must be a text or path-like, not {type(path).__name__}")
    path = _text(path, "the path")
    # A file whose name begins with a dash is a file, not an option.
    return os.path.join(".", path) if path.startswith("-") else path


def read(path, **input_options):
    """Reads every point of one input into memory: (points, header).

    Any input the command line takes works; keyword arguments are the input,
    filter, transform and projection options of the command line without
    their dash (keep_class=[2], inside=(x0, y0, x1, y1), merged=True, ...).
    A file that cannot be read completely raises Error.
    """
    result = _trevalon.read(["-i", _path(path)] + _options(input_options))
    if isinstance(result, str):
        raise Error(result)
    return result


# The widths of the fields whose stored bits are fewer than their dtype's.
_LEGACY_BITS = {"return_number": 3, "number_of_returns": 3, "classification": 5}
_EXTENDED_BITS = {"return_number": 4, "number_of_returns": 4, "scanner_channel": 2}
_FLAGS = ("scan_direction_flag", "edge_of_flight_line", "synthetic", "key_point", "withheld",
          "overlap")


def _texts(value, key, size):
    if value is None:
        return None
    if isinstance(value, str):
        try:
            value = value.encode("latin-1")
        except UnicodeEncodeError:
            raise ArgumentError(f"{key} must be a Latin-1 text") from None
    if not isinstance(value, (bytes, bytearray)) or len(value) > size:
        raise ArgumentError(f"{key} must be a text of at most {size} characters")
    return bytes(value)


def _bytes(value, key):
    if not isinstance(value, (bytes, bytearray, memoryview)):
        raise ArgumentError(f"{key} must be bytes")
    return bytes(value)


def _record_payload(header, key, size):
    value = header.get(key)
    if value is None:
        return None
    value = _bytes(value, f"header['{key}']")
    if len(value) != size:
        raise ArgumentError(f"header['{key}'] must be {size} bytes")
    return value


def _integer(value, key, low, high):
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or \
            not low <= value <= high:
        raise ArgumentError(f"{key} must be a whole number from {low} to {high}")
    return int(value)


def _records(records, key):
    if records is not None and not isinstance(records, (list, tuple)):
        raise ArgumentError(f"header['{key}'] must be a list of dicts")
    out = []
    for i, r in enumerate(records or ()):
        where = f"header['{key}'][{i}]"
        if not isinstance(r, dict):
            raise ArgumentError(f"{where} must be a dict")
        data = _bytes(r.get("data"), where + "['data']")
        out.append((_texts(r.get("user_id"), where + "['user_id']", 16) or b"",
                    _integer(r.get("record_id"), where + "['record_id']", 0, 65535),
                    _texts(r.get("description", b""), where + "['description']", 32) or b"",
                    data,
                    _integer(r.get("reserved", 0), where + "['reserved']", 0, 65535)))
    return out


def _triple(header, key):
    try:
        values = tuple(float(v) for v in header[key])
    except (KeyError, TypeError, ValueError, OverflowError):
        raise ArgumentError(f"header['{key}'] must hold three numbers") from None
    if len(values) != 3 or not all(np.isfinite(values)):
        raise ArgumentError(f"header['{key}'] must hold three finite numbers")
    return values


def _plain_header(header):
    """The header dict with the types the compiled part takes."""
    if not isinstance(header, dict):
        raise ArgumentTypeError("header must be a dict")
    if "point_format" not in header:
        raise ArgumentError("header['point_format'] is missing")
    point_format = _integer(header["point_format"], "header['point_format']", 0, 10)
    version = header.get("version", "1.4" if point_format > 5 else "1.2")
    if isinstance(version, (tuple, list)):
        version = ".".join(str(v) for v in version)
    if version not in ("1.0", "1.1", "1.2", "1.3", "1.4"):
        raise ArgumentError("header['version'] must be one of '1.0' to '1.4'")
    scales = _triple(header, "scales")
    if not all(s > 0 for s in scales):
        raise ArgumentError("header['scales'] must be above 0")
    evlrs = _records(header.get("evlrs"), "evlrs")
    if evlrs and version != "1.4":
        raise ArgumentError("header['evlrs'] need version 1.4")
    waveform = header.get("waveform_record")
    if waveform is not None:
        if version not in ("1.3", "1.4"):
            raise ArgumentError("header['waveform_record'] needs version 1.3 or 1.4")
        waveform = _records([waveform], "waveform_record")[0]
    wkt = header.get("crs_wkt")
    if wkt is not None and not isinstance(wkt, str):
        raise ArgumentError("header['crs_wkt'] must be a text or None")
    return {
        "point_format": point_format,
        "version_minor": int(version[2]),
        "scales": scales,
        "offsets": _triple(header, "offsets"),
        "file_source_id": _integer(header.get("file_source_id", 0), "header['file_source_id']",
                                   0, 65535),
        "global_encoding": _integer(header.get("global_encoding", 0),
                                    "header['global_encoding']", 0, 65535),
        "creation_day": _integer(header.get("creation_day", 0), "header['creation_day']", 0, 366),
        "creation_year": _integer(header.get("creation_year", 0), "header['creation_year']", 0,
                                  65535),
        "system_identifier": _texts(header.get("system_identifier"),
                                    "header['system_identifier']", 32),
        "generating_software": _texts(header.get("generating_software"),
                                      "header['generating_software']", 32),
        "vlrs": _records(header.get("vlrs"), "vlrs"),
        "evlrs": evlrs,
        "crs_wkt": wkt,
        "user_data_after_header": _bytes(header.get("user_data_after_header", b""),
                                         "header['user_data_after_header']"),
        "user_data_in_header": _bytes(header.get("user_data_in_header", b""),
                                      "header['user_data_in_header']"),
        "tiling_record": _record_payload(header, "tiling_record", 28),
        "original_record": _record_payload(header, "original_record", 176),
        "waveform_record": waveform,
    }


def _conform(points, dtype, extended):
    """The points as rows of `dtype`, every value checked to fit its field."""
    names = points.dtype.names
    missing = [n for n in dtype.names if n not in names]
    unknown = [n for n in names if n not in dtype.names]
    if missing or unknown:
        raise ArgumentError(
            "the points do not have the fields of the header's point format and extra bytes"
            + (f"; missing: {', '.join(missing)}" if missing else "")
            + (f"; not in it: {', '.join(unknown)}" if unknown else ""))
    if points.dtype == dtype and points.flags.c_contiguous:
        rows = points
    else:
        rows = np.empty(len(points), dtype=dtype)
        for name in dtype.names:
            target = dtype.fields[name][0]
            given = points.dtype.fields[name][0]
            if given.shape != target.shape or given.kind not in "biuf":
                raise ArgumentError(f"field '{name}' must be numbers of shape {target.shape}, "
                                    f"not {given}")
            with np.errstate(invalid="ignore"):
                rows[name] = points[name]
            if target.kind in "iu" and not np.array_equal(rows[name], points[name]):
                raise ArgumentError(f"field '{name}' holds values that {target.base} cannot hold")
    bits = dict(_EXTENDED_BITS if extended else _LEGACY_BITS)
    bits.update((flag, 1) for flag in _FLAGS)
    for name, width in bits.items():
        if name in dtype.names and len(rows) and (rows[name] >> width).any():
            raise ArgumentError(f"field '{name}' holds values above {(1 << width) - 1}")
    return rows


def _check_waveform_packets(rows, plain):
    """Wave packets that point into waveform data inside the file (bit 1 of
    the global encoding) need that data written with them."""
    if "wavepacket_index" not in rows.dtype.names or not plain["global_encoding"] & 2:
        return
    if plain["waveform_record"] is not None or \
            any(r[0].rstrip(b"\0") == b"LASF_Spec" and r[1] == 65535 for r in plain["evlrs"]):
        return
    if len(rows) and rows["wavepacket_index"].any():
        where = "header['evlrs'] hold no" if plain["version_minor"] == 4 else \
            "header['waveform_record'] is no"
        raise ArgumentError(
            "the wave packets point into waveform data inside the file (bit 1 of "
            f"header['global_encoding']), but {where} waveform data packet record to write; "
            "clear that bit to write them without one")


def point_dtype(header):
    """The dtype of the points a header dict describes (point_format, scales
    and offsets at least; vlrs for extra bytes), for making new points."""
    dtype = _trevalon.point_dtype(_plain_header(header), 0)
    if isinstance(dtype, str):
        raise ArgumentError(dtype)
    return dtype


def _attribute(points, header, name):
    """(field values, scales, offsets, no-data or None) of a described
    extra-bytes attribute of the points."""
    points = np.asarray(points)
    if points.dtype.names is None:
        raise ArgumentTypeError("points must be a structured array")
    found = _trevalon.extra_attributes(_plain_header(header))
    if isinstance(found, str):
        raise ArgumentError(found)
    for field, _, count, scales, offsets, no_data in found:
        if field == name:
            break
    else:
        names = ", ".join(f[0] for f in found) or "none"
        raise ArgumentError(f"'{name}' is no typed extra-bytes attribute of the header "
                            f"(those are: {names})")
    if name not in points.dtype.names:
        raise ArgumentError(f"the points have no field '{name}'")
    shape = (count,) if count > 1 else ()
    stored = points[name]
    if points.dtype.fields[name][0].shape != shape or stored.dtype.kind not in "iuf":
        raise ArgumentError(f"field '{name}' is not of the attribute's shape {shape}")
    if no_data is not None:
        # A no-data its type cannot hold is no value a point can have.
        if stored.dtype.kind in "iu":
            info = np.iinfo(stored.dtype)
            no_data = np.array([v if info.min <= v <= info.max else None for v in no_data],
                               dtype=object)
        else:
            no_data = np.array(no_data, dtype=np.float64)
    return stored, np.array(scales), np.array(offsets), no_data


def _is_no_data(stored, no_data):
    """Where the (n, k) stored values are their component's no-data."""
    out = np.zeros(stored.shape, dtype=bool)
    if no_data is None:
        return out
    for k, v in enumerate(no_data):
        if v is not None:
            out[:, k] = stored[:, k] == stored.dtype.type(v)
    return out


def extra_values(points, header, name):
    """The values of the extra-bytes attribute `name` as its descriptor
    defines them: stored * scale + offset (each where the descriptor gives
    one) as float64, NaN where the stored value is the descriptor's no-data.
    An attribute of two or three values gives an array of shape (n, 2 or 3).
    The stored values stay in points[name]."""
    stored, scales, offsets, no_data = _attribute(points, header, name)
    values = stored.astype(np.float64)
    if stored.ndim == 1:
        values = values[:, None]
        stored = stored[:, None]
    values = values * scales[:values.shape[1]] + offsets[:values.shape[1]]
    values[_is_no_data(stored, no_data)] = np.nan
    return values[:, 0] if len(scales) == 1 else values


def set_extra_values(points, header, name, values):
    """Stores `values` (as extra_values gives them) into points[name]: the
    integer nearest (value - offset) / scale, or that quotient for a float
    attribute, and the descriptor's no-data where a value is NaN. A value the
    stored type cannot hold, or NaN without a no-data, raises ArgumentError
    and leaves the points as they were."""
    if not isinstance(points, np.ndarray):
        raise ArgumentTypeError("points must be a numpy structured array")
    stored, scales, offsets, no_data = _attribute(points, header, name)
    target = stored.dtype
    try:
        values = np.array(values, dtype=np.float64)
        values = np.broadcast_to(values, stored.shape).copy()
    except (TypeError, ValueError):
        raise ArgumentError(f"the values for '{name}' must be numbers of the points' shape "
                            f"{stored.shape}") from None
    flat = values[:, None] if values.ndim == 1 else values
    missing = np.isnan(flat)
    fill = [None] * flat.shape[1] if no_data is None else list(no_data)
    if target.kind in "iu" and any(fill[k] is None for k in np.nonzero(missing.any(0))[0]):
        raise ArgumentError(f"'{name}' has no no-data value to store NaN as")
    raw = (flat - offsets[:flat.shape[1]]) / scales[:flat.shape[1]]
    if target.kind in "iu":
        # Half away from zero, as coordinates are quantized.
        raw = np.where(missing, 0, np.trunc(raw + np.copysign(0.5, raw)))
        info = np.iinfo(target)
        if not np.isfinite(raw).all() or (raw < info.min).any() or (raw > info.max).any():
            raise ArgumentError(f"values for '{name}' lie beyond what {target} holds")
        raw = raw.astype(target)
    else:
        raw = raw.astype(target)
    for k, v in enumerate(fill):
        if v is not None:
            raw[missing[:, k], k] = target.type(v)
    stored[...] = raw[:, 0] if stored.ndim == 1 else raw


def write(path, points, header):
    """Writes the points as LAS or VZK, by the name's extension.

    `header` is a dict as read() returns it: point_format, scales and offsets
    are needed; version, vlrs, evlrs, crs_wkt (used when no record states a
    system), file_source_id, global_encoding, system_identifier,
    generating_software, creation_day, creation_year, user_data_in_header,
    user_data_after_header, tiling_record and original_record (the payloads
    of the tiling and original-bounds records, or None) and waveform_record
    (the waveform packets of LAS 1.3, or None) are taken when given; counts
    and bounds come from the points. The file appears under its name only
    when complete. A failure raises Error.
    """
    points = np.asarray(points)
    if points.ndim != 1 or points.dtype.names is None:
        raise ArgumentTypeError("points must be a one-dimensional structured array")
    plain = _plain_header(header)
    tail = points.dtype.fields["extra_bytes"][0].itemsize if "extra_bytes" in \
        points.dtype.names else 0
    dtype = _trevalon.point_dtype(plain, tail)
    if isinstance(dtype, str):
        raise ArgumentError(dtype)
    rows = _conform(points, dtype, plain["point_format"] > 5)
    _check_waveform_packets(rows, plain)
    error = _trevalon.write(_path(path), rows, plain, tail)
    if error is not None:
        raise Error(error)


def run(args):
    """Runs trevalon in this process with the command-line arguments (without
    the program name) and returns its exit status. Messages go to standard
    error as from the command line. While it runs, an interrupt stops the
    process as it stops the tool."""
    if isinstance(args, (str, bytes)):
        raise ArgumentTypeError("args must be a list of arguments, not one text")
    args = [_text(a, "argument") if isinstance(a, (str, bytes, os.PathLike)) else str(a)
            for a in args]
    sys.stdout.flush()
    sys.stderr.flush()
    return _trevalon.run(args)
