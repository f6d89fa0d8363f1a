#!/usr/bin/env python3
"""check_layers.py over small trees: each case is the real tree's arrows
(one line per layer) with one change, and what the check must say."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# Each layer's links as the tree makes them.
LINKS = {
    "conlib": "add_library(conlib STATIC a.cpp)\n",
    "device": "add_library(device STATIC a.cpp)\ntarget_link_libraries(device PUBLIC conlib)\n"
              "quillon_header_set(device_abi device/aspi.h device/scsi_codes.h)\n",
    "disc": "add_library(disc STATIC a.cpp)\ntarget_link_libraries(disc PUBLIC conlib PRIVATE device)\n",
    "descriptors": "add_library(descriptors STATIC a.cpp)\n"
                   "target_link_libraries(descriptors PUBLIC disc conlib)\n",
    "apecodec": "add_library(apecodec STATIC a.cpp)\ntarget_link_libraries(apecodec PUBLIC conlib)\n"
                "quillon_header_set(apecodec_api apecodec/compress_api.h)\n",
    "encoders": "add_library(encoders STATIC a.cpp)\n"
                "target_link_libraries(encoders PUBLIC conlib PRIVATE apecodec_api)\n",
    "ripper": "add_library(ripper_core STATIC a.cpp)\n"
              "target_link_libraries(ripper_core PUBLIC\n  descriptors encoders # the bindings\n"
              "  disc device conlib ZLIB::ZLIB)\n",
    "tools": "function(tool name)\n  add_executable(${name} ${name}.cpp)\n"
             "  target_link_libraries(${name} PRIVATE conlib)\nendfunction()\n",
    "vdrive": "add_library(vdrive STATIC a.cpp)\n"
              "target_link_libraries(vdrive PUBLIC Threads::Threads PRIVATE device_abi)\n",
}

# (what, layer, its CMakeLists.txt or None, a source file's text or None,
#  the findings expected)
CASES = [
    ("the tree as it is", None, None, None, []),
    ("an include down the layers", "disc", None, '#include "device/mmc.h"\n', []),
    ("an include up the layers", "disc", None, '#include "ripper/options.h"\n',
     ["disc/a.cpp includes ripper/options.h"]),
    ("a header a narrow arrow names", "vdrive", None, '#include "device/aspi.h"\n', []),
    ("a header past a narrow arrow", "vdrive", None, '#include "device/mmc.h"\n',
     ["vdrive/a.cpp includes device/mmc.h"]),
    ("a link up the layers", "disc",
     LINKS["disc"] + "target_link_libraries(disc PRIVATE ripper_core)\n", None,
     ["disc/CMakeLists.txt links ripper_core (ripper)"]),
    ("a link to a whole layer where one header is allowed", "encoders",
     LINKS["encoders"] + "target_link_libraries(encoders PRIVATE apecodec)\n", None,
     ["encoders/CMakeLists.txt links apecodec (apecodec)"]),
    ("a header set with more than the arrow allows", "vdrive",
     LINKS["vdrive"] + "target_link_libraries(vdrive PRIVATE apecodec_api)\n", None,
     ["vdrive/CMakeLists.txt links apecodec_api, showing apecodec/compress_api.h to vdrive"]),
    ("a link in a commented-out line", "disc",
     LINKS["disc"] + "# target_link_libraries(disc PRIVATE ripper_core)\n", None, []),
    ("an arrow of the table that no link makes", "tools",
     "add_executable(splyce splyce.cpp)\n", None,
     ["tools -> conlib is in the table but no target of tools links it"]),
    ("a narrow arrow that no link makes", "vdrive",
     "add_library(vdrive STATIC a.cpp)\n", None,
     ["vdrive -> device/aspi.h is in the table but no target of vdrive links it",
      "vdrive -> device/scsi_codes.h is in the table but no target of vdrive links it"]),
]


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        for what, layer, cmake, source, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                for name, text in LINKS.items():
                    os.makedirs(os.path.join(root, name))
                    if name == layer and cmake is not None:
                        text = cmake
                    with open(os.path.join(root, name, "CMakeLists.txt"), "w") as f:
                        f.write(text)
                if source is not None:
                    with open(os.path.join(root, layer, "a.cpp"), "w") as f:
                        f.write(source)
                found = check_layers.violations(root) + check_layers.link_violations(root)
                self.assertEqual(found, expected)


if __name__ == "__main__":
    unittest.main()
