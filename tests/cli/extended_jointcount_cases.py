"""jointcount: bins decided at the last bit of the 80-bit extended format.
The expected bins are those of the x87 unit; the same table run on other
machines (arm64 under qemu-user) shows that they decide alike.  Where a
113-bit or a 53-bit format would decide otherwise, the comment says so."""

from run_cases import Case, raster, one_hot_raster

# -32767 * 2^-51 and 1 + 2^-52, written out in full.
EDGE_BASE = "-1.4551471139157001744024455547332763671875e-11"
EDGE_STEP = "1.0000000000000002220446049250313080847263336181640625"


def cases(fx):
    fx.tiff("edge.tif", 3, 1, [65533, 65534, 65535], bits=16)
    fx.tiff("zeros3.tif", 3, 1)
    fx.tiff("hundreds.tif", 4, 1, [51199, 51200, 51201, 51300], bits=16)
    fx.tiff("tenths.tif", 3, 1, [10, 11, 12])
    index4 = fx.index_image(4, 1)
    index3 = fx.index_image(3, 1)

    def counts(n, ones):
        return [1 if k in ones else 0 for k in range(n)]

    c = []
    # 65535 - base rounds to 65535 + 2^-36, and the quotient to 65535 itself:
    # the last bin (with a 113-bit significand the quotient falls below 65535
    # and the value joins 65534 in bin 65534).
    c += [
        Case("last bin, X axis", ["jointcount", "edge.tif", EDGE_BASE, EDGE_STEP, 65536, "zeros3.tif", 0, 1, 1],
             out=raster(65536, 1, counts(65536, {65533, 65534, 65535}))),
        Case("last bin, Y axis", ["jointcount", "zeros3.tif", 0, 1, 1, "edge.tif", EDGE_BASE, EDGE_STEP, 65536],
             out=raster(1, 65536, counts(65536, {65533, 65534, 65535}))),
        # Step 100 + 2^-46 from the same base: 51200 is in bin 512 (511 with
        # 113 bits), 51300 still in bin 512 (513 with a double quotient).
        Case("near-edge bins of step 100", ["jointcount", "hundreds.tif", EDGE_BASE, "100.00000000000003", 600,
                                            index4, 0, 1, 4],
             out=one_hot_raster([511, 512, 512, 512], 600)),
        # Step 1.1 is a little above 1.1: 11 is in bin 9 (10 with a double
        # quotient).
        Case("step 1.1", ["jointcount", "tenths.tif", 0, 1.1, 12, index3, 0, 1, 3],
             out=one_hot_raster([9, 9, 10], 12)),
    ]

    return c
