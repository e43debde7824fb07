"""What `cmake --install` and CPack deliver: the binary, the manual, the docs and the
clients land where they belong, work from there, and the .deb declares what it needs."""

import os
import re
import shutil
import subprocess
import sys
import unittest

from fixtures import SOURCE, fixture

BUILD = os.environ["TAVRINO_BUILD_DIR"]
SCRATCH = os.environ["TAVRINO_INSTALL_SCRATCH"]

# Every command and option of the helper; the manual must name each one.
COMMANDS = ["version", "probe", "decode", "encode"]
OPTIONS = ["--max-frames", "--format", "--audio", "--no-audio", "--no-video", "--output", "--codec",
           "--hdr", "--quality", "--bitrate", "--aac-bitrate", "--rotation", "--each", "--null", "--source",
           "--source-part"]


def run(arguments, **kwargs):
    return subprocess.run(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          check=False, **kwargs)


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = os.path.join(SCRATCH, "prefix")
        shutil.rmtree(cls.prefix, ignore_errors=True)
        done = run(["cmake", "--install", BUILD, "--prefix", cls.prefix])
        if done.returncode != 0:
            raise AssertionError("cmake --install failed: " + done.stdout + done.stderr)

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def test_files_land_in_the_usual_places(self):
        for relative in ["bin/tavrino-media", "share/man/man1/tavrino-media.1",
                         "share/doc/tavrino-media/protocol.md", "share/doc/tavrino-media/README.md",
                         "share/doc/tavrino-media/schema/probe.schema.json",
                         "share/doc/tavrino-media/schema/stream-header.schema.json",
                         "share/doc/tavrino-media/schema/encode-report.schema.json",
                         "share/doc/tavrino-media/examples/invert.py",
                         "share/doc/tavrino-media/examples/invert.cpp",
                         "share/doc/tavrino-media/examples/invert.js",
                         "share/doc/tavrino-media/segments.sh", "share/doc/tavrino-media/segments_dask.py",
                         "lib/python3/dist-packages/tavrino_media.py",
                         "include/tavrino_media.hpp"]:
            with self.subTest(relative):
                self.assertTrue(os.path.isfile(self.path(relative)))
        self.assertTrue(os.access(self.path("bin/tavrino-media"), os.X_OK))

    def test_the_installed_binary_and_python_client_work(self):
        binary = self.path("bin/tavrino-media")
        done = run([binary, "version"])
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertIn('"stream":"tavrino-media\\/1"', done.stdout)
        # The installed module, on its own, drives the installed binary.
        script = ("import tavrino_media as tm, sys\n"
                  "with tm.decode(sys.argv[1], max_frames=3, binary=sys.argv[2]) as frames:\n"
                  "    print(sum(1 for _ in frames))\n")
        environment = dict(os.environ, PYTHONPATH=self.path("lib/python3/dist-packages"))
        done = run([sys.executable, "-c", script, fixture("h264_aac.mp4"), binary], env=environment,
                   cwd=self.prefix)
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertEqual("3", done.stdout.strip())

    def test_pip_installs_the_python_client_into_a_venv_offline_and_leaves_the_checkout_clean(self):
        # A checkout of its own, the client as committed with its ignore rules, so that
        # the suite's own tree is not built in; the command is the one the docs give.
        root = os.path.join(SCRATCH, "venv")
        shutil.rmtree(root, ignore_errors=True)
        checkout = os.path.join(root, "checkout")
        shutil.copytree(os.path.join(SOURCE, "clients", "python"), os.path.join(checkout, "clients", "python"),
                        ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
        git = ["git", "-c", "user.name=test", "-c", "user.email=test@localhost", "-C", checkout]
        for arguments in (["init", "-q"], ["add", "-A"], ["commit", "-qm", "the client"]):
            done = run(git + arguments)
            self.assertEqual(0, done.returncode, done.stderr)
        env = os.path.join(root, "env")
        done = run([sys.executable, "-m", "venv", "--system-site-packages", env])
        self.assertEqual(0, done.returncode, done.stderr)
        python = os.path.join(env, "bin", "python")
        done = run([os.path.join(env, "bin", "pip"), "install", "--no-build-isolation", "--no-index",
                    "--disable-pip-version-check", "./clients/python"], cwd=checkout)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        self.assertEqual("", run(git + ["status", "--porcelain", "--untracked-files=all"]).stdout)

        # What the build took from the system comes from Debian packages that
        # scripts/install-deps installs, so a fresh machine has them too.
        with open(os.path.join(SOURCE, "scripts", "install-deps")) as script:
            named = script.read().split()
        for module in ("setuptools", "wheel", "numpy"):
            with self.subTest(module):
                where = run([python, "-c", "import %s; print(%s.__file__)" % (module, module)]).stdout.strip()
                # setuptools may come with the venv itself (ensurepip), which is python3-venv
                owner = "python3-venv" if where.startswith(env) else run(["dpkg", "-S", where]).stdout.split(":")[0]
                self.assertIn(owner, named, "%s (%s) comes from %r" % (module, where, owner))

        binary = self.path("bin/tavrino-media")
        script = ("import tavrino_media as tm, sys\n"
                  "print(tm.__file__)\n"
                  "print(tm.version(binary=sys.argv[2])['stream'])\n"
                  "with tm.decode(sys.argv[1], max_frames=3, binary=sys.argv[2]) as frames:\n"
                  "    print(sum(1 for _ in frames))\n")
        environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        done = run([python, "-c", script, fixture("h264_aac.mp4"), binary], env=environment, cwd=root)
        self.assertEqual(0, done.returncode, done.stderr)
        where, stream, count = done.stdout.split()
        self.assertTrue(where.startswith(env), where)
        self.assertEqual(["tavrino-media/1", "3"], [stream, count])

    def test_a_cmake_project_finds_the_cpp_client_and_builds_the_example(self):
        root = os.path.join(SCRATCH, "consumer")
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
        with open(os.path.join(root, "CMakeLists.txt"), "w") as out:
            out.write("cmake_minimum_required(VERSION 3.16)\n"
                      "project(consumer LANGUAGES CXX)\n"
                      "find_package(tavrino_media 1 REQUIRED)\n"
                      "add_executable(invert %s)\n"
                      "target_link_libraries(invert PRIVATE tavrino_media::client)\n"
                      % os.path.join(SOURCE, "clients", "cpp", "examples", "invert.cpp"))
        build = os.path.join(root, "build")
        done = run(["cmake", "-S", root, "-B", build, "-G", "Ninja", "-DCMAKE_PREFIX_PATH=" + self.prefix])
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        done = run(["cmake", "--build", build])
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)

        movie = os.path.join(root, "inverted.mp4")
        done = run([os.path.join(build, "invert"), self.path("bin/tavrino-media"), fixture("h264_aac.mp4"), movie])
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertIn('"frames":25', done.stdout)
        self.assertTrue(os.path.getsize(movie) > 0)

    def test_pkg_config_describes_the_cpp_client_where_it_was_installed(self):
        environment = dict(os.environ, PKG_CONFIG_PATH=self.path("share/pkgconfig"))
        done = run(["pkg-config", "--cflags", "tavrino_media"], env=environment)
        self.assertEqual(0, done.returncode, done.stderr)
        include = [flag[2:] for flag in done.stdout.split() if flag.startswith("-I")]
        self.assertTrue(any(os.path.isfile(os.path.join(i, "tavrino_media.hpp")) for i in include), done.stdout)
        done = run(["pkg-config", "--modversion", "tavrino_media"], env=environment)
        self.assertEqual("1.0.0", done.stdout.strip())
        # Asked for both at once, as a compile line does, the flags say each thing once.
        done = run(["pkg-config", "--cflags", "--libs", "tavrino_media"], env=environment)
        self.assertEqual(1, done.stdout.split().count("-pthread"), done.stdout)

    def test_every_link_of_the_installed_docs_leads_to_an_installed_file(self):
        docs = self.path("share/doc/tavrino-media")
        pages = [name for name in os.listdir(docs) if name.endswith(".md")]
        self.assertIn("segments.md", pages)
        for page in pages:
            with open(os.path.join(docs, page)) as text:
                targets = re.findall(r"\]\(([^)#\s]+)", text.read())
            for target in targets:
                if "://" in target:
                    continue
                with self.subTest(page=page, target=target):
                    self.assertTrue(os.path.exists(os.path.join(docs, target)))
        self.assertTrue(os.access(os.path.join(docs, "segments.sh"), os.X_OK))

    def test_the_manual_renders_cleanly_and_names_every_command_and_option(self):
        environment = dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8")
        done = run(["man", "--warnings", "-l", self.path("share/man/man1/tavrino-media.1")], env=environment)
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertEqual("", done.stderr)
        # Hyphenation may break words at line ends; undo it before looking.
        text = done.stdout.replace("\u2010\n", "").replace("-\n", "")
        for section in ["NAME", "SYNOPSIS", "COMMANDS", "EXIT STATUS", "ENVIRONMENT", "EXAMPLES"]:
            self.assertIn("\n" + section + "\n", text)
        for word in COMMANDS + OPTIONS + ["nv12", "p010le", "h264", "hevc", "HLG", "PQ", "tavrino-media/1"]:
            with self.subTest(word):
                self.assertIn(word, text)


class PackageTest(unittest.TestCase):
    def test_the_deb_declares_its_libraries_and_carries_the_files(self):
        output = os.path.join(SCRATCH, "package")
        shutil.rmtree(output, ignore_errors=True)
        done = run(["cpack", "-G", "DEB", "-B", output], cwd=BUILD)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        debs = [name for name in os.listdir(output) if name.endswith(".deb")]
        self.assertEqual(1, len(debs), os.listdir(output))
        deb = os.path.join(output, debs[0])

        depends = run(["dpkg-deb", "--field", deb, "Depends"]).stdout
        for library in ["libavcodec", "libavformat", "libavutil", "libswscale", "libswresample", "libc6"]:
            self.assertIn(library, depends)
        contents = run(["dpkg-deb", "--contents", deb]).stdout
        for path in ["./usr/bin/tavrino-media", "./usr/share/man/man1/tavrino-media.1",
                     "./usr/share/doc/tavrino-media/protocol.md",
                     "./usr/lib/python3/dist-packages/tavrino_media.py", "./usr/include/tavrino_media.hpp",
                     "./usr/share/cmake/tavrino_media/tavrino_media-config.cmake",
                     "./usr/share/pkgconfig/tavrino_media.pc"]:
            self.assertIn(path, contents)

        unpacked = os.path.join(output, "root")
        self.assertEqual(0, run(["dpkg-deb", "--extract", deb, unpacked]).returncode)
        done = run([os.path.join(unpacked, "usr/bin/tavrino-media"), "version"])
        self.assertEqual(0, done.returncode, done.stderr)


if __name__ == "__main__":
    unittest.main()
