"""The shape of one compile unit's tree of DIEs - each DIE's tag, its parent and the attributes
its abbreviation gives it - read from the unit's bytes without decoding any attribute.

Most of a unit is the library's declarations (namespace std alone is two thirds of the
demonstration's), and Clang writes no DW_AT_sibling, so pyelftools can only pass over a subtree
by decoding every DIE in it. Stepping over each attribute by its form's size costs a fraction of
that; the reader then decodes only the DIEs it uses."""

from elftools.dwarf.enums import DW_FORM_raw2name

from ..errors import ReportError

# Forms of one size whatever the unit.
FIXED = {"DW_FORM_data1": 1, "DW_FORM_ref1": 1, "DW_FORM_flag": 1, "DW_FORM_strx1": 1,
         "DW_FORM_addrx1": 1, "DW_FORM_data2": 2, "DW_FORM_ref2": 2, "DW_FORM_strx2": 2,
         "DW_FORM_addrx2": 2, "DW_FORM_strx3": 3, "DW_FORM_addrx3": 3, "DW_FORM_data4": 4,
         "DW_FORM_ref4": 4, "DW_FORM_strx4": 4, "DW_FORM_addrx4": 4, "DW_FORM_ref_sup4": 4,
         "DW_FORM_data8": 8, "DW_FORM_ref8": 8, "DW_FORM_ref_sig8": 8, "DW_FORM_ref_sup8": 8,
         "DW_FORM_data16": 16, "DW_FORM_flag_present": 0, "DW_FORM_implicit_const": 0}
# Forms as long as an offset into another section (4 bytes in 32-bit DWARF, 8 in 64-bit).
OFFSETS = ("DW_FORM_strp", "DW_FORM_line_strp", "DW_FORM_strp_sup", "DW_FORM_sec_offset",
           "DW_FORM_GNU_strp_alt", "DW_FORM_GNU_ref_alt")
LEB128 = ("DW_FORM_udata", "DW_FORM_sdata", "DW_FORM_ref_udata", "DW_FORM_strx",
          "DW_FORM_addrx", "DW_FORM_loclistx", "DW_FORM_rnglistx", "DW_FORM_GNU_addr_index",
          "DW_FORM_GNU_str_index")
# Blocks: the size of their length field, 0 for a LEB128 length.
BLOCKS = {"DW_FORM_block1": 1, "DW_FORM_block2": 2, "DW_FORM_block4": 4, "DW_FORM_block": 0,
          "DW_FORM_exprloc": 0}


class Tree:
    """offset -> (tag, parent offset or None, the abbreviation's attribute names), for every DIE
    of the unit, and each DIE's children's offsets in order."""

    def __init__(self, cu, data, where):
        """`data`: the bytes of the section .debug_info that holds the unit; `where`: the file,
        for what the tree cannot be read."""
        self.cu = cu
        self.data = data
        self.where = where
        self.order = "little" if cu.structs.little_endian else "big"
        self.offset_size = 4 if cu.structs.dwarf_format == 32 else 8
        self.address_size = cu["address_size"]
        self.ref_addr_size = self.address_size if cu["version"] == 2 else self.offset_size
        self.plans = {}
        self.dies = {}
        self.children = {}
        self._walk(cu.cu_die_offset, cu.cu_offset + cu.size)

    def tag(self, offset):
        return self.dies[offset][0]

    def parent(self, offset):
        return self.dies[offset][1]

    def has(self, offset, attribute):
        return attribute in self.dies[offset][2]

    def _walk(self, at, end):
        parents = []
        while at < end:
            start = at
            code, at = self._uleb(at)
            if code == 0:  # the end of a list of children
                if not parents:
                    break
                parents.pop()
                continue
            tag, has_children, names, steps = self._plan(code, start)
            parent = parents[-1] if parents else None
            self.dies[start] = (tag, parent, names)
            if parent is not None:
                self.children[parent].append(start)
            for step in steps:
                at = step(at) if callable(step) else at + step
            if has_children:
                self.children[start] = []
                parents.append(start)
            elif not parents:
                break  # a unit whose top DIE has no children

    def _plan(self, code, at):
        """(tag, has children, attribute names, steps): each step a size, or a function that
        steps over an attribute of a size its bytes tell."""
        if code not in self.plans:
            try:
                abbreviation = self.cu.get_abbrev_table().get_abbrev(code)
            except KeyError:
                raise ReportError(f"{self.where}: the DIE at offset {at:#x} names abbreviation "
                                  f"{code}, which its unit does not have") from None
            steps, names = [], []
            for name, form in abbreviation.iter_attr_specs():
                names.append(name)
                step = self._step(form, at)
                if steps and not callable(step) and not callable(steps[-1]):
                    steps[-1] += step  # fixed sizes one after another: one step
                else:
                    steps.append(step)
            self.plans[code] = (abbreviation["tag"], abbreviation.has_children(),
                                frozenset(names), steps)
        return self.plans[code]

    def _step(self, form, at):
        if form in FIXED:
            return FIXED[form]
        if form in OFFSETS:
            return self.offset_size
        if form == "DW_FORM_addr":
            return self.address_size
        if form == "DW_FORM_ref_addr":
            return self.ref_addr_size
        if form in LEB128:
            return self._skip_uleb
        if form in BLOCKS:
            return self._block(BLOCKS[form])
        if form == "DW_FORM_string":
            return lambda at: self.data.index(b"\0", at) + 1
        if form == "DW_FORM_indirect":
            return self._indirect
        raise ReportError(f"{self.where}: the DIE at offset {at:#x} has an attribute of the form "
                          f"{form}, which the report cannot step over")

    def _uleb(self, at):
        value, shift = 0, 0
        while True:
            byte = self.data[at]
            at += 1
            value |= (byte & 0x7F) << shift
            if byte < 0x80:
                return value, at
            shift += 7

    def _skip_uleb(self, at):
        while self.data[at] & 0x80:
            at += 1
        return at + 1

    def _block(self, length_size):
        def step(at):
            if length_size == 0:
                length, at = self._uleb(at)
            else:
                length = int.from_bytes(self.data[at:at + length_size], self.order)
                at += length_size
            return at + length
        return step

    def _indirect(self, at):
        code, at = self._uleb(at)
        step = self._step(DW_FORM_raw2name.get(code, f"number {code}"), at)
        return step(at) if callable(step) else at + step
