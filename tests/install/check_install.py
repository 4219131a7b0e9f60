#!/usr/bin/env python3
"""Checks the shipped form of the programs, one check per command (tests/install/CMakeLists.txt):

  tree      `cmake --install --strip` into a temporary prefix gives exactly the expected files, in
            the form Debian asks for, and the installed programs work on examples/demo.dat
  deb       cpack's .deb holds the same files and shows the package's fields, and lintian (when
            installed) reports no error or warning
  tgz       cpack's .tar.gz holds the installed tree
  zip       cpack's Windows .zip holds the .exe files, the manual pages as HTML, README.md,
            vxbg-format.md, CHANGELOG.md and LICENSE.txt
  lint      `mandoc -Tlint -W warning` passes each manual page
  options   the options --help shows are the ones the manual page sets in bold; the page names
            every command, and bash completion offers every command, option and file name; the
            SYNOPSIS line of each command shows the options of that command's --help (one of
            each pair of names such as -k, --keep-old-files), and no other
  version   --version prints the program's name and the project's version
  readme    the README's two commands name what this tree has (the programs' path in a build,
            the example archive, the scripts), and every link between the documents leads to a
            file and, after a #, to one of its headings

In each installed tree (tree, deb, tgz, zip), every link of every Markdown and HTML document
leads to a file of the tree and, after a #, to one of its headings; the README links to every
other such document; an installed Markdown document is its source with only its links changed.

Each check prints what is wrong and exits 1; 0 when all is well.
"""

import argparse
import gzip
import html.parser
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import urllib.parse
import zipfile
from pathlib import Path

PROGRAMS = ["kel_unpack", "kel_pack", "kel_codec"]
COMPLETED = ["kel_pack", "kel_codec"]  # the programs with a bash completion
# Options in --help and in bold in a page: one or two dashes, then a letter; and kel_pack list's
# -0 (kel_codec's levels -1 to -9 are read as values, not options).
OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*|-0(?![\w.-]))")

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def check(condition, message):
    if not condition:
        fail(message)
    return condition


def need(tool):
    """The path of a tool the check runs; its absence fails the check with a hint."""
    path = shutil.which(tool)
    if not path:
        sys.exit("FAIL: {} is not installed (.ci/install-deps installs what the tests use)"
                 .format(tool))
    return path


def run(command, **kwargs):
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    return subprocess.run([str(part) for part in command], **kwargs)


def run_ok(command, **kwargs):
    result = run(command, **kwargs)
    if result.returncode != 0:
        sys.exit("FAIL: {} exited with {}:\n{}".format(
            " ".join(map(str, command)), result.returncode,
            result.stderr.decode(errors="replace")))
    return result


DOCS = "share/doc/kel-unpack/"


def expected_tree(programs):
    """The files `cmake --install` puts under the prefix on Linux, relative to it."""
    files = {"bin/" + p for p in programs}
    files |= {"share/man/man1/{}.1.gz".format(p) for p in programs}
    files |= {DOCS + f for f in ("README.md", "vxbg-format.md", "changelog.gz", "copyright")}
    files |= {"share/bash-completion/completions/" + p for p in COMPLETED if p in programs}
    return files


def source_of(relative, source):
    """The file of the source tree that an installed file is, or is made from."""
    name = Path(relative).name
    if relative.startswith("share/man/"):
        return source / "man" / name[:-len(".gz")]
    if relative.startswith("share/bash-completion/"):
        return source / "completions" / name
    if name == "vxbg-format.md":
        return source / "docs" / name
    if name == "changelog.gz":
        return source / "CHANGELOG.md"
    if name == "copyright":
        return source / "LICENSE"
    return source / name


def gunzipped(path, relative):
    """The content of a file compressed as Debian asks: gzip at its best compression, with no
    name or time kept in the header (gzip -9n), so that two builds give the same bytes."""
    data = path.read_bytes()
    if not check(data[:3] == b"\x1f\x8b\x08", relative + " is not compressed with gzip"):
        return b""
    check(not data[3] & 0x08 and data[4:8] == b"\0\0\0\0",
          relative + " keeps a file name or time in its header (gzip -n leaves them out)")
    check(data[8] == 2, relative + " is not compressed at gzip's best (-9)")
    return gzip.decompress(data)


def check_document(root, relative, args):
    """An installed manual page, document or completion against the source it comes from."""
    path = root / relative
    source = source_of(relative, args.source_dir)
    if relative.startswith("share/man/"):
        check(gunzipped(path, relative) == source.read_bytes(),
              relative + " is not " + source.name + " compressed")
    elif relative.endswith("changelog.gz"):
        # Debian's changelog format, its first entry the version being installed.
        text = gunzipped(path, relative).decode()
        first = "kel-unpack ({}) unstable; urgency=medium\n\n  * ".format(args.version)
        check(text.startswith(first), "{} does not begin with the entry of {} made from "
              "CHANGELOG.md:\n{}".format(relative, args.version, text[:200]))
        check(re.search(r"^ -- [^<\n]+ <[^@>\s]+@[^>\s]+>  \w{3}, \d{1,2} \w{3} \d{4} "
                        r"\d\d:\d\d:\d\d [+-]\d{4}$", text, re.M) and
              all(len(line) <= 80 for line in text.splitlines() if not line.startswith(" -- ")),
              relative + " lacks a signature line or has items over 80 columns:\n" + text)
    elif relative.endswith("/copyright"):
        # The machine-readable format, with the licence of LICENSE as its text.
        text = path.read_text()
        check(text.startswith("Format: https://www.debian.org/doc/packaging-manuals/"
                              "copyright-format/1.0/\n"), relative + " names no format")
        licence = source.read_text().split("\n\n", 2)[2]  # after the title and the notice
        indented = "\n".join(" " + line if line else " ." for line in licence.strip().split("\n"))
        check("\nFiles: *\n" in text and "\nLicense: Expat\n" + indented + "\n" in text,
              relative + " does not hold LICENSE's text as the licence of every file:\n" + text)
    elif relative.endswith(".md"):
        # Installed, a link leads to the installed file or, where that is not installed, is
        # plain text; the text around the links is the source's.
        check(prose(path.read_text()) == prose(source.read_text()),
              relative + " differs from " + source.name + " in more than its links")
    else:
        check(path.read_bytes() == source.read_bytes(), relative + " differs from its source")


def section_names(path):
    """The names of an ELF file's sections."""
    data = path.read_bytes()
    wide = data[4] == 2
    endian = "<" if data[5] == 1 else ">"
    if wide:
        shoff, = struct.unpack_from(endian + "Q", data, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from(endian + "HHH", data, 0x3A)
        entry = endian + "IIQQQQ"
    else:
        shoff, = struct.unpack_from(endian + "I", data, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from(endian + "HHH", data, 0x2E)
        entry = endian + "IIIIII"
    headers = [struct.unpack_from(entry, data, shoff + i * shentsize) for i in range(shnum)]
    strings = headers[shstrndx][4]  # the offset of the section that holds the names
    return {data[strings + h[0]:data.index(b"\0", strings + h[0])].decode() for h in headers}


def check_stripped(path, relative):
    sections = section_names(path)
    check(".symtab" not in sections, relative + " is not stripped")
    check(".comment" not in sections, relative + " keeps its .comment section")


def files_under(root):
    return {p.relative_to(root).as_posix() for p in root.rglob("*") if not p.is_dir()}


def has_interpreter(path):
    """True when the ELF file asks for a dynamic loader (a PT_INTERP program header)."""
    data = path.read_bytes()
    if data[:4] != b"\x7fELF":
        fail("{} is not an ELF file".format(path))
        return True
    wide = data[4] == 2
    endian = "<" if data[5] == 1 else ">"
    if wide:
        phoff, = struct.unpack_from(endian + "Q", data, 0x20)
        phentsize, phnum = struct.unpack_from(endian + "HH", data, 0x36)
    else:
        phoff, = struct.unpack_from(endian + "I", data, 0x1C)
        phentsize, phnum = struct.unpack_from(endian + "HH", data, 0x2A)
    kinds = [struct.unpack_from(endian + "I", data, phoff + i * phentsize)[0]
             for i in range(phnum)]
    return 3 in kinds  # PT_INTERP


def check_installed_programs(bindir, args):
    """Runs the installed programs on examples/demo.dat, as a user would after installing."""
    def program(name):
        return args.emulator + [bindir / name]

    demo = args.source_dir / "examples" / "demo.dat"
    archive = demo.read_bytes()
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        shutil.copy(demo, scratch / "demo.dat")

        # kel_pack list: one line "SIZE OFFSET NAME" per member, then the count.
        listing = run_ok(program("kel_pack") + ["list", "demo.dat"], cwd=scratch).stdout.decode()
        members = []
        for line in listing.splitlines()[:-1]:
            size, offset, name = line.split(None, 2)
            members.append((name, int(size), int(offset)))
        check(len(members) >= 2, "kel_pack list shows too few members:\n" + listing)
        check(listing.splitlines()[-1].startswith("{} member".format(len(members))),
              "kel_pack list's count line: " + listing)

        # kel_unpack writes every member with its archive bytes and reports it as Ok.
        out = scratch / "out"
        out.mkdir()
        result = run(program("kel_unpack") + ["../demo.dat"], cwd=out)
        check(result.returncode == 0, "kel_unpack exited with {}".format(result.returncode))
        lines = result.stdout.split(b"\r\n")
        for name, size, offset in members:
            check((name.ljust(69) + " Ok").encode() in lines,
                  "kel_unpack's output has no Ok line for {}:\n{}".format(
                      name, result.stdout.decode(errors="replace")))
            written = out / name
            check(written.is_file() and written.read_bytes() == archive[offset:offset + size],
                  "kel_unpack wrote {} wrongly".format(name))
        check(sorted(files_under(out)) == sorted(m[0] for m in members),
              "kel_unpack wrote {}".format(sorted(files_under(out))))

        # With a mask, only the matching members.
        masked = scratch / "masked"
        masked.mkdir()
        run_ok(program("kel_unpack") + ["../demo.dat", "*.txt"], cwd=masked)
        check(files_under(masked) == {m[0] for m in members if m[0].endswith(".txt")},
              "kel_unpack with *.txt wrote {}".format(sorted(files_under(masked))))

        # kel_pack create from the extracted files, in directory order, gives the archive back.
        run_ok(program("kel_pack") + ["create", "../again.dat"] + [m[0] for m in members], cwd=out)
        check((scratch / "again.dat").read_bytes() == archive,
              "kel_pack create of the extracted members differs from demo.dat")

        # kel_pack mount, where this machine can mount (the static program needs no library for
        # it): the folder shows each member's bytes.
        if (not args.emulator and shutil.which("fusermount3")
                and os.access("/dev/fuse", os.R_OK | os.W_OK)):
            mnt = scratch / "mnt"
            mnt.mkdir()
            result = run(program("kel_pack") + ["mount", "demo.dat", "mnt"], cwd=scratch)
            if b"built without FUSE" not in result.stderr:
                check(result.returncode == 0, "kel_pack mount exited with {}: {}".format(
                    result.returncode, result.stderr.decode(errors="replace")))
                try:
                    for name, size, offset in members:
                        check((mnt / name).read_bytes() == archive[offset:offset + size],
                              "kel_pack mount shows {} wrongly".format(name))
                finally:
                    if run(["fusermount3", "-u", str(mnt)]).returncode != 0:
                        run(["fusermount3", "-uz", str(mnt)])

        # kel_codec round trip.
        if "kel_codec" in args.programs:
            stream = run_ok(program("kel_codec") + ["encode"], input=archive).stdout
            check(run_ok(program("kel_codec") + ["decode"], input=stream).stdout == archive,
                  "kel_codec decode does not give back what encode packed")


MARKDOWN_LINK = re.compile(r"\[([^]]*)\]\(([^)\s]+)\)")


def prose(text):
    """A Markdown text with each link reduced to its text."""
    return MARKDOWN_LINK.sub(r"\1", text)


class HtmlLinks(html.parser.HTMLParser):
    """The targets of an HTML document's links, and the names its elements offer to a #."""

    def __init__(self):
        super().__init__()
        self.targets = []
        self.anchors = set()

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in ("href", "src"):
                self.targets.append(value or "")
            elif name == "id" or (tag == "a" and name == "name"):
                self.anchors.add(value)


def links_and_anchors(path):
    """The link targets of a Markdown or HTML document, and the anchors a # may name in it."""
    text = path.read_text()
    if path.suffix == ".html":
        parser = HtmlLinks()
        parser.feed(text)
        return parser.targets, parser.anchors
    return [target for _, target in MARKDOWN_LINK.findall(text)], anchors(text)


def check_links(root, documents):
    """Every relative link of the documents leads to a file or directory inside root and, after a
    #, to an anchor of the document it leads to. Returns the files each document links to."""
    root = root.resolve()
    linked_files = {}
    for document in documents:
        linked_files[document] = set()
        where = document.resolve().relative_to(root).as_posix()
        for target in links_and_anchors(document)[0]:
            if re.match(r"^[A-Za-z][A-Za-z0-9+.-]*:", target):
                continue  # mail and web addresses
            path, _, anchor = target.partition("#")
            linked = (document.parent / urllib.parse.unquote(path)).resolve() if path else document.resolve()
            if not check(target and linked.exists(),
                         "{}: the link {!r} leads nowhere".format(where, target)):
                continue
            if not check(linked.is_relative_to(root),
                         "{}: the link {!r} leads out of {}".format(where, target, root)):
                continue
            linked_files[document].add(linked)
            if anchor:
                offered = set()
                if linked.is_file() and linked.suffix in (".md", ".html"):
                    offered = links_and_anchors(linked)[1]
                check(anchor in offered, "{}: the link {} names no heading".format(where, target))
    return linked_files


def check_installed_links(root, readme):
    """Follows every link of every Markdown and HTML document installed under root; the README
    (its path under root) must lead to each of the others."""
    root = root.resolve()
    documents = sorted(p for p in root.rglob("*") if p.suffix in (".md", ".html") and p.is_file())
    linked = check_links(root, documents)
    readme = root / readme
    if check(readme in documents, "{} holds no {}".format(root, readme)):
        unlinked = set(documents) - linked[readme] - {readme}
        check(not unlinked, "the README links to no {}".format(
            sorted(p.relative_to(root).as_posix() for p in unlinked)))
    print("{} documents, their links followed".format(len(documents)))


def check_tree(args):
    programs = args.programs
    with tempfile.TemporaryDirectory() as prefix:
        prefix = Path(prefix)
        # As the README installs: stripped.
        run_ok([args.cmake, "--install", args.build_dir, "--prefix", prefix, "--strip"])
        installed = files_under(prefix)
        expected = expected_tree(programs)
        check(installed == expected, "installed files differ: missing {}, unexpected {}".format(
            sorted(expected - installed), sorted(installed - expected)))
        for relative in sorted(installed & expected):
            path = prefix / relative
            if relative.startswith("bin/"):
                check(os.access(path, os.X_OK), relative + " is not executable")
                check_stripped(path, relative)
                if args.static:
                    check(not has_interpreter(path), relative + " is linked dynamically")
            else:
                check_document(prefix, relative, args)
        check_installed_links(prefix, DOCS + "README.md")
        check_installed_programs(prefix / "bin", args)


def make_package(args, generator, directory):
    run_ok([args.cpack, "-G", generator, "-B", directory, "--config",
            args.build_dir / "CPackConfig.cmake"])
    made = [p for p in directory.iterdir() if p.is_file()]
    if len(made) != 1:
        sys.exit("FAIL: cpack -G {} made {}".format(generator, [p.name for p in made]))
    return made[0]


def check_deb(args):
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        deb = make_package(args, "DEB", scratch / "packages")
        check(re.fullmatch(r"kel-unpack_{}_[a-z0-9]+\.deb".format(re.escape(args.version)),
                           deb.name), "the .deb is named " + deb.name)

        info = run_ok([need("dpkg-deb"), "-I", deb]).stdout.decode()
        fields = {}
        description = []
        for line in info.splitlines():
            field = re.match(r"^ ([A-Za-z-]+): ?(.*)$", line)
            if field:
                fields[field.group(1)] = field.group(2)
            elif line.startswith("  ") and "Description" in fields:
                description.append(line.strip())
        check(fields.get("Package") == "kel-unpack", "Package: {}".format(fields.get("Package")))
        check(fields.get("Version") == args.version, "Version: {}".format(fields.get("Version")))
        check(fields.get("Section") == "utils", "Section: {}".format(fields.get("Section")))
        check(re.fullmatch(r"[^<]+ <[^@>\s]+@[^>\s]+\.[a-z]+>", fields.get("Maintainer", "")),
              "Maintainer: {} (a name and an address)".format(fields.get("Maintainer")))
        for relation in ("Depends", "Pre-Depends"):
            check(relation not in fields, "the static programs need no {}: {}".format(
                relation, fields.get(relation)))
        # mount and unmount run fusermount3 where the build has mount; nothing else is wanted.
        check(fields.get("Recommends", "fuse3") == "fuse3",
              "Recommends: {} (fuse3 at most)".format(fields.get("Recommends")))
        check(fields.get("Description", "") != "" and len(description) >= 2 and
              all(len(line) < 80 for line in description),
              "the description lacks a summary or a long text of short lines:\n" + info)

        root = scratch / "root"
        run_ok([need("dpkg-deb"), "-x", deb, root])
        contents = files_under(root)
        tree = expected_tree(args.programs)
        expected = {"usr/" + f for f in tree}
        if args.static:  # the overrides say why the programs are static
            expected.add("usr/share/lintian/overrides/kel-unpack")
        check(contents == expected, "the .deb holds {} more and lacks {}".format(
            sorted(contents - expected), sorted(expected - contents)))
        for relative in sorted(tree & {c[len("usr/"):] for c in contents}):
            if relative.startswith("bin/"):
                check(os.access(root / "usr" / relative, os.X_OK), relative + " is not executable")
                check_stripped(root / "usr" / relative, relative)
            else:
                check_document(root / "usr", relative, args)
        check_installed_links(root, "usr/" + DOCS + "README.md")
        check_installed_programs(root / "usr/bin", args)

        # Debian's checker, at its most demanding, where it is installed: any error or warning
        # fails (overrides, each with its reason, are in the package). Only the package as it
        # is shipped, with static programs: a sanitizer build's needs libraries it does not name.
        lintian = shutil.which("lintian")
        if not args.static:
            print("the programs are linked dynamically: lintian does not check this package")
        elif lintian:
            result = run([lintian, "-EvIL", "+pedantic", deb])
            report = result.stdout.decode(errors="replace")
            print("lintian:\n" + report)
            bad = [line for line in report.splitlines() if re.match(r"^[EW]: ", line)]
            check(not bad, "lintian reports errors or warnings:\n" + "\n".join(bad))
            # 1 is its status for findings; anything else beyond 0 is a run that failed.
            check(result.returncode in (0, 1), "lintian exited with {}: {}".format(
                result.returncode, result.stderr.decode(errors="replace")))
        else:
            print("lintian is not installed: the package is not checked by it")


def check_tgz(args):
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        tgz = make_package(args, "TGZ", scratch)
        top = tgz.name[:-len(".tar.gz")]
        check(re.fullmatch(r"kel-unpack-{}-\w+".format(re.escape(args.version)), top),
              "the .tar.gz is named " + tgz.name)
        with tarfile.open(tgz) as archive:
            names = {m.name for m in archive.getmembers() if not m.isdir()}
            # Python's own checks of the members' names, where it has them (3.11.4 and later).
            safe = {"filter": "data"} if hasattr(tarfile, "data_filter") else {}
            archive.extractall(scratch / "root", **safe)
        expected = {top + "/" + f for f in expected_tree(args.programs)}
        check(names == expected, "the .tar.gz holds {} more and lacks {}".format(
            sorted(names - expected), sorted(expected - names)))
        check_installed_links(scratch / "root" / top, DOCS + "README.md")


def check_zip(args):
    # The machine field of the PE header: the .exe files must be built for the zip's system.
    machine = {"win64": 0x8664, "win32": 0x14C}[args.system]
    programs = ["kel_unpack", "kel_pack"] + args.extra_programs
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        package = make_package(args, "ZIP", scratch)
        top = "kel-unpack-{}-{}".format(args.version, args.system)
        check(package.name == top + ".zip", "the .zip is named " + package.name)
        expected = {"README.md", "vxbg-format.md", "CHANGELOG.md", "LICENSE.txt"}
        expected |= {p + ".exe" for p in programs} | {p + ".html" for p in programs}
        with zipfile.ZipFile(package) as archive:
            names = {n for n in archive.namelist() if not n.endswith("/")}
            check(names == {top + "/" + f for f in expected},
                  "the .zip holds {}, not {}{}".format(
                      sorted(names), sorted(expected),
                      "" if any(n.endswith(".html") for n in names) else
                      " (the manual pages are made by mandoc: was it installed when the build "
                      "was configured?)"))
            archive.extractall(scratch / "root")
        root = scratch / "root" / top
        for name in sorted(names):
            relative = name[len(top) + 1:]
            data = (scratch / "root" / name).read_bytes()
            print("{:>10}  {}".format(len(data), name))
            if name.endswith(".exe"):
                pe = struct.unpack_from("<I", data, 0x3C)[0] if data[:2] == b"MZ" else 0
                check(pe and data[pe:pe + 4] == b"PE\0\0" and
                      struct.unpack_from("<H", data, pe + 4)[0] == machine,
                      "{} is no {} executable".format(name, args.system))
            elif name.endswith("LICENSE.txt"):
                check(data == (args.source_dir / "LICENSE").read_bytes(),
                      name + " differs from LICENSE")
            elif name.endswith(".html"):
                # The page rendered whole: its title, and the footer signed with the version.
                page = data.decode()
                program = Path(name).stem
                check("<title>{}(1)</title>".format(program.upper()) in page and
                      re.search(r'class="foot-os">kel_unpack {}<'.format(re.escape(args.version)),
                                page) and page.rstrip().endswith("</html>"),
                      name + " is not the manual page of {} {}".format(program, args.version))
            elif name.endswith(".md"):
                check_document(root, relative, args)
        check_installed_links(root, "README.md")


def check_lint(args):
    mandoc = need("mandoc")
    # Each page is headed "General Commands Manual" and signed with the project's name and
    # version, by mandoc and by groff (which man-db uses) alike.
    renderers = [[mandoc, "-Tascii"]]
    if shutil.which("groff"):
        renderers.append([shutil.which("groff"), "-mandoc", "-Tascii"])
    for program in PROGRAMS:
        page = args.source_dir / "man" / (program + ".1")
        result = run([mandoc, "-Tlint", "-W", "warning", page])
        check(result.returncode == 0 and not result.stdout and not result.stderr,
              "mandoc -Tlint -W warning {} exits with {}:\n{}{}".format(
                  page, result.returncode, result.stdout.decode(), result.stderr.decode()))
        for renderer in renderers:
            lines = re.sub(r".\x08", "", run_ok(renderer + [page]).stdout.decode()).splitlines()
            lines = [line for line in lines if line.strip()]
            header = lines[0].split() if lines else []
            footer = lines[-1].split() if lines else []
            check(header[1:-1] == ["General", "Commands", "Manual"] and
                  footer[:2] == ["kel_unpack", args.version] and
                  footer[-2:] == ["kel_unpack", args.version],
                  "{} renders {} with the header {!r} and the footer {!r}".format(
                      Path(renderer[0]).name, page.name, " ".join(header), " ".join(footer)))


def rendered_bold(page):
    """The words the page sets in bold, from mandoc's overstruck ASCII output."""
    mandoc = need("mandoc")
    # A wide page keeps long options whole: mandoc may break lines at a word's hyphens.
    out = run_ok([mandoc, "-Tascii", "-O", "width=1000", page]).stdout.decode()
    return {re.sub(r".\x08", "", run.group(0)) for run in re.finditer(r"(?:(.)\x08\1)+", out)}


def complete(completion, program, words, cwd=None):
    """What bash completion offers for the last of `words` after `program`."""
    script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
              'COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; '
              '$(complete -p "$1" | sed -E "s/.*-F ([^ ]+) .*/\\1/") "$1" "${COMP_WORDS[-1]}" '
              '"${COMP_WORDS[-2]}"; printf "%s\\n" "${COMPREPLY[@]}"')
    result = run_ok(["bash", "-c", script, "bash", completion, program] + words, cwd=cwd)
    return [line for line in result.stdout.decode().splitlines() if line]


def help_texts(command, program):
    """--help of the program and of each command its usage lines name."""
    top = run_ok(command + ["--help"]).stdout.decode()
    texts = [top]
    commands = []
    for line in top.splitlines():
        usage = re.match(r"^(?:[Uu]sage:)?\s+{}\s+([a-z][a-z-]*)\b".format(re.escape(program)), line)
        if usage and usage.group(1) not in commands:
            commands.append(usage.group(1))
    for word in commands:
        result = run(command + [word, "--help"])
        if result.returncode == 0:
            texts.append(result.stdout.decode())
    return "\n".join(texts), commands


def synopsis_lines(page):
    """The SYNOPSIS of a manual page as mandoc renders it, one line per invocation."""
    out = run_ok([need("mandoc"), "-Tascii", "-O", "width=1000", page]).stdout.decode()
    text = re.sub(r".\x08", "", out)
    section = re.search(r"^SYNOPSIS\n(.*?)^\S", text, re.S | re.M)
    return [line.strip() for line in section.group(1).splitlines() if line.strip()] if section else []


def option_groups(text):
    """The options a help text shows, as groups of names for the same option: the names that
    begin one line of an option list ("-k, --keep-old-files") form one group, any other
    option the text names a group of its own."""
    groups = []
    for line in text.splitlines():
        head = re.match(r"^\s*(-\S.*?)(?:\s{2,}|$)", line)
        if head:
            names = OPTION.findall(head.group(1))
            if names:
                groups.append(frozenset(names))
    named = {name for group in groups for name in group}
    groups += [frozenset([name]) for name in set(OPTION.findall(text)) - named]
    return set(groups)


def check_synopsis(page, program, command, top_help, commands):
    """Each command's SYNOPSIS line against the options of that command's --help."""
    lines = synopsis_lines(page)
    words = [line.split() for line in lines]
    own = [line for line, w in zip(lines, words) if len(w) > 1 and w[0] == program and
           w[1] in commands]
    check(own, "{}: the manual page's SYNOPSIS shows no command".format(program))
    general = {o for line, w in zip(lines, words) if line not in own for o in OPTION.findall(line)}
    for word in commands:
        shown = {o for line in own if line.split()[1] == word for o in OPTION.findall(line)}
        if not check(any(line.split()[1] == word for line in own),
                     "{}: the SYNOPSIS has no line for '{}'".format(program, word)):
            continue
        # The command's own --help, or, where it shows the program's, the command's usage line.
        result = run(command + [word, "--help"])
        text = result.stdout.decode() if result.returncode == 0 else ""
        if not text or text == top_help:
            text = "\n".join(line for line in top_help.splitlines()
                             if re.match(r"^\S*\s*{}\s+{}\b".format(re.escape(program), word),
                                         line.strip()))
        groups = {g - {"-h", "--help", "--version"} for g in option_groups(text)} - {frozenset()}
        helped = {name for group in groups for name in group}
        for group in sorted(groups, key=sorted):
            check(group & (shown | general), "{}: '{}' from '{} {} --help' is not in the "
                  "SYNOPSIS line of {}".format(program, " | ".join(sorted(group)), program, word,
                                               word))
        for option in sorted(shown - helped - {"-h", "--help"}):
            check(False, "{}: the SYNOPSIS line of {} shows '{}', which '{} {} --help' does "
                  "not".format(program, word, option, program, word))


def check_options(args):
    for program in [p for p in COMPLETED if p in args.programs]:
        help_text, commands = help_texts(args.command[program], program)
        options = sorted(set(OPTION.findall(help_text)))
        check(commands, "{} --help names no command".format(program))
        check("--help" in options and "--version" in options,
              "{} --help shows no --help or --version: {}".format(program, options))

        # The page sets commands and options in bold (Cm, Fl), wherever it describes them.
        bold = rendered_bold(args.source_dir / "man" / (program + ".1"))
        page_options = {o for word in bold for o in OPTION.findall(word)}
        for word in commands:
            check(word in bold, "{}: the command '{}' from --help is not in the manual page"
                  .format(program, word))
        for option in sorted(set(options) - page_options):
            check(False, "{}: the option '{}' from --help is not in the manual page"
                  .format(program, option))
        for option in sorted(page_options - set(options)):
            check(False, "{}: the manual page documents '{}', which --help does not show"
                  .format(program, option))

        # The completion offers the commands first, and every option after a command or first.
        completion = args.source_dir / "completions" / program
        first = complete(completion, program, [""])
        offered = set(first)
        for word in commands:
            check(word in first, "{}: the completion does not offer the command '{}': {}"
                  .format(program, word, first))
            offered |= set(complete(completion, program, [word, "-"]))
        for option in options:
            check(option in offered, "{}: the completion does not offer '{}' from --help"
                  .format(program, option))
        if program == "kel_pack":  # archives and paths are file names
            with tempfile.TemporaryDirectory() as scratch:
                (Path(scratch) / "game.dat").write_bytes(b"")
                (Path(scratch) / "games").mkdir()
                for words in (["list", "ga"], ["create", "new.dat", "ga"]):
                    offered = complete(completion, program, words, cwd=scratch)
                    check(sorted(offered) == ["game.dat", "games"],
                          "kel_pack {}: the completion offers {}".format(" ".join(words), offered))
        check_synopsis(args.source_dir / "man" / (program + ".1"), program, args.command[program],
                       run_ok(args.command[program] + ["--help"]).stdout.decode(), commands)
        print("{}: commands {}, options {}".format(program, commands, options))


def check_version(args):
    for program in [p for p in COMPLETED if p in args.programs]:
        result = run(args.command[program] + ["--version"])
        expected = "{} {}\n".format(program, args.version)
        check(result.returncode == 0 and result.stdout.decode() == expected and not result.stderr,
              "{} --version gives status {}, {!r} and {!r}; expected {!r}".format(
                  program, result.returncode, result.stdout.decode(), result.stderr.decode(),
                  expected))


def sh_blocks(text):
    """The shell blocks of a Markdown text, each as one string."""
    return [m.group(1).strip() for m in re.finditer(r"^```sh\n(.*?)^```", text, re.S | re.M)]


def anchors(text):
    """The anchors a Markdown renderer gives the headings of a text (lower case, words joined
    by hyphens, punctuation other than - and _ dropped)."""
    found = set()
    for heading in re.findall(r"^#+ (.*)$", text, re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
        found.add(slug)
    return found


def check_readme(args):
    source = args.source_dir
    readme = (source / "README.md").read_text()
    blocks = sh_blocks(readme)
    check(len(blocks) >= 2, "the README has fewer than two shell blocks")
    if len(blocks) >= 2:
        # The first command builds the release preset and runs its kel_unpack on the example;
        # every preset builds the programs at the same place under its build directory.
        built = Path(args.command["kel_unpack"][-1]).relative_to(args.build_dir).as_posix()
        expected = ("cmake --workflow --preset release && mkdir -p out && cd out && "
                    "../build/release/{} ../examples/demo.dat '*.txt'".format(built))
        check(blocks[0] == expected, "the README's first command is\n  {}\nnot\n  {}".format(
            blocks[0], expected))
        check((source / "examples" / "demo.dat").is_file(), "examples/demo.dat is missing")
        check(blocks[1] == ".ci/install-deps && tools/run-tests",
              "the README's second command is " + blocks[1])
        for script in (".ci/install-deps", "tools/run-tests"):
            check(os.access(source / script, os.X_OK), script + " is not executable")
    check(len(readme.splitlines()) <= 80, "the README has grown to {} lines; put details in the "
          "manual pages or docs/".format(len(readme.splitlines())))

    documents = [source / "README.md", source / "CHANGELOG.md", source / "bench" / "RESULTS.md"]
    documents += sorted((source / "docs").glob("*.md"))
    check_links(source, documents)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("check", choices=["tree", "deb", "tgz", "zip", "lint", "options",
                                          "version", "readme"])
    parser.add_argument("--source-dir", type=Path, required=True)
    parser.add_argument("--build-dir", type=Path)
    parser.add_argument("--version", default="")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--static", action="store_true",
                        help="the installed programs must be linked statically")
    parser.add_argument("--system", choices=["win32", "win64"], help="zip: the Windows target")
    parser.add_argument("--extra-programs", nargs="*", default=[],
                        help="zip: programs beyond kel_unpack and kel_pack")
    parser.add_argument("--program", action="append", default=[], metavar="NAME=PATH",
                        help="a program this build makes, and where")
    parser.add_argument("--emulator", action="append", default=[],
                        help="a word of the command that runs this build's programs")
    args = parser.parse_args()
    built = dict(p.split("=", 1) for p in args.program)
    args.programs = list(built)
    # The command that runs a program: the built one by name, an installed one by its path.
    args.command = {name: args.emulator + [path] for name, path in built.items()}

    {"tree": check_tree, "deb": check_deb, "tgz": check_tgz, "zip": check_zip,
     "lint": check_lint, "options": check_options, "version": check_version,
     "readme": check_readme}[args.check](args)
    if failures:
        print("{} problem(s)".format(len(failures)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
