"""convsim: convolutional codes, the campaign's channels, every decoder of the catalogue and whole
campaigns, on NumPy arrays.

    import numpy as np, convsim
    code = convsim.Code("171,133")
    info, received = convsim.Channel(code, ebn0=3.0).frames(1000)
    result = convsim.Decoder("fano", code, ebn0=3.0).decode(received)
    errors = (result.bits != info).sum()

See help(convsim.Code), help(convsim.Channel), help(convsim.Decoder) and help(convsim.sweep).
"""

from ._convsim import Channel, Code, DecodeResult, Decoder, __version__, decoders, encode, named_codes, sweep

__all__ = ["Channel", "Code", "DecodeResult", "Decoder", "__version__", "decoders", "encode", "named_codes", "sweep"]
