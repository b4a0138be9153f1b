"""The Python module against the virtual camera: features by name, 100 frames as NumPy arrays
in the announced buffers themselves, the rule that hands a buffer back, and errors.

    grab_test.py CAMERA_IP

Run by python_module_test in the host side of a private network namespace; exits nonzero on
the first failure.
"""
import sys
import unittest

import numpy as np
import portix

CAMERA = sys.argv.pop(1) if len(sys.argv) > 1 else "0"


def gradient(block_id, width, height):
    """The camera's pattern for the frame a block carries: x + 2y + 3n, n = block id - 1."""
    n = block_id - 1
    y, x = np.mgrid[0:height, 0:width]
    return x + 2 * y + 3 * n


class GrabTest(unittest.TestCase):
    def setUp(self):
        self.camera = portix.open(CAMERA)
        # Every test starts from the camera's own format: the camera keeps what a test set.
        self.camera.features["Width"] = 64
        self.camera.features["PixelFormat"] = "Mono8"

    def tearDown(self):
        self.camera.close()

    def test_features_by_name_with_python_types(self):
        features = self.camera.features
        self.assertEqual(features["Width"], 64)
        self.assertEqual(features.range("Width"), (16, 64, 4))
        features["Width"] = 48
        self.assertEqual(features["Width"], 48)
        self.assertEqual(features["PixelFormat"], "Mono8")
        self.assertIn("Mono16", features.entries("PixelFormat"))
        features["Gain"] = 6
        self.assertAlmostEqual(features["Gain"], 6.0, places=2)
        self.assertIsInstance(features["AcquisitionStatus"], bool)
        self.assertIn("Width", features)
        self.assertNotIn("NoSuchFeature", features)

    def test_errors_carry_the_portix_status(self):
        cases = [
            (lambda: self.camera.features["NoSuchFeature"], "GC_ERR_INVALID_ID"),
            (lambda: self.camera.features.__setitem__("Width", 4096), "GC_ERR_INVALID_PARAMETER"),
            (lambda: self.camera.features.__setitem__("DeviceVendorName", "x"),
             "GC_ERR_ACCESS_DENIED"),
            (lambda: portix.open("10.213.0.250"), "GC_ERR_ERROR"),
        ]
        for call, name in cases:
            with self.subTest(name=name):
                with self.assertRaises(portix.Error) as caught:
                    call()
                self.assertEqual(caught.exception.status_name, name)
                self.assertLess(caught.exception.status, 0)
                self.assertTrue(str(caught.exception))

    def test_grabs_100_frames_of_the_pattern_without_copying(self):
        self.camera.features["Width"] = 48
        addresses = set()
        block_ids = []
        with self.camera.stream(buffers=4) as stream:
            for frame in stream.frames(100):
                array = frame.array
                self.assertEqual(array.shape, (32, 48))
                self.assertEqual(array.dtype, np.uint8)
                np.testing.assert_array_equal(array, gradient(frame.block_id, 48, 32) % 256)
                # No copy: the array lies in the announced buffer and keeps the frame alive.
                self.assertEqual(array.__array_interface__["data"][0], frame.address)
                self.assertIs(array.base, frame)
                self.assertFalse(array.flags.writeable)
                self.assertTrue(np.shares_memory(array, frame.array))
                addresses.add(frame.address)
                block_ids.append(frame.block_id)
                self.assertEqual(frame.status, 0)
            statistics = stream.statistics
        self.assertLessEqual(len(addresses), 4)
        self.assertEqual(block_ids, sorted(block_ids))
        self.assertEqual(statistics["completed"], 100)
        self.assertEqual(statistics["incomplete"], 0)

    def test_pixel_formats_shape_the_arrays(self):
        cases = [
            ("Mono16", (32, 64), np.uint16, lambda g, n: (g * 37) % 65536),
            ("RGB8Packed", (32, 64, 3), np.uint8, None),
            ("BayerRG8", (32, 64), np.uint8, None),
        ]
        for name, shape, dtype, expected in cases:
            with self.subTest(format=name):
                self.camera.features["PixelFormat"] = name
                with self.camera.stream(buffers=3) as stream:
                    frame = next(stream)
                    self.assertEqual(frame.array.shape, shape)
                    self.assertEqual(frame.array.dtype, dtype)
                    if expected is not None:
                        g = gradient(frame.block_id, 64, 32)
                        np.testing.assert_array_equal(frame.array, expected(g, frame.block_id))
        self.camera.features["PixelFormat"] = "Mono8"

    def test_a_buffer_returns_when_its_frame_and_arrays_are_gone(self):
        with self.camera.stream(buffers=2, timeout=1.0) as stream:
            held = [next(stream), next(stream)]
            array = held[0].array
            with self.assertRaises(portix.Error) as caught:
                next(stream)  # both buffers are held
            self.assertEqual(caught.exception.status_name, "GC_ERR_TIMEOUT")
            del held[0]  # the array still holds the first frame
            with self.assertRaises(portix.Error):
                next(stream)
            del array  # now the buffer goes back
            self.assertEqual(next(stream).status, 0)
            del held

    def test_timestamps_and_block_ids_grow(self):
        with self.camera.stream(buffers=4) as stream:
            frames = [(f.block_id, f.timestamp) for f in stream.frames(5)]
            self.assertGreater(stream.tick_frequency, 0)
        for earlier, later in zip(frames, frames[1:]):
            self.assertGreater(later[0], earlier[0])
            self.assertGreater(later[1], earlier[1])


if __name__ == "__main__":
    unittest.main(verbosity=2)
