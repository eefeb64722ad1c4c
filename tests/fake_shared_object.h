// fake_shared_object.h - the bytes of a small ELF shared object that exports the given
// names: enough for the link tool to tell a plug-in from a runtime module or a library,
// without building one. Tests that only look at how a payload travels pad it to the size
// they want; the runtime cannot load it (it has no program headers), as with any bad file.
#pragma once
#include <elf.h>

#include <cstring>
#include <string>
#include <vector>

inline std::string FakeSharedObject(const std::vector<std::string> &exports, size_t padTo = 0, char pad = 'P')
{
    std::string names(1, '\0');
    std::vector<Elf64_Sym> symbols(1);  // entry 0 is the undefined symbol
    for (const std::string &e : exports) {
        Elf64_Sym s = {};
        s.st_name = static_cast<Elf64_Word>(names.size());
        s.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_FUNC);
        s.st_shndx = 1;
        symbols.push_back(s);
        names += e;
        names += '\0';
    }
    const size_t symAt = sizeof(Elf64_Ehdr), symSize = symbols.size() * sizeof(Elf64_Sym);
    const size_t strAt = symAt + symSize;
    const size_t shAt = (strAt + names.size() + 7) & ~size_t(7);
    Elf64_Shdr sections[3] = {};
    sections[1].sh_type = SHT_DYNSYM;
    sections[1].sh_offset = symAt;
    sections[1].sh_size = symSize;
    sections[1].sh_link = 2;
    sections[1].sh_entsize = sizeof(Elf64_Sym);
    sections[2].sh_type = SHT_STRTAB;
    sections[2].sh_offset = strAt;
    sections[2].sh_size = names.size();
    Elf64_Ehdr h = {};
    std::memcpy(h.e_ident, ELFMAG, SELFMAG);
    h.e_ident[EI_CLASS] = ELFCLASS64;
    h.e_ident[EI_DATA] = ELFDATA2LSB;
    h.e_ident[EI_VERSION] = EV_CURRENT;
    h.e_type = ET_DYN;
    h.e_machine = EM_X86_64;
    h.e_version = EV_CURRENT;
    h.e_ehsize = sizeof h;
    h.e_shoff = shAt;
    h.e_shentsize = sizeof(Elf64_Shdr);
    h.e_shnum = 3;
    std::string bytes(shAt + sizeof sections, '\0');
    std::memcpy(&bytes[0], &h, sizeof h);
    std::memcpy(&bytes[symAt], symbols.data(), symSize);
    std::memcpy(&bytes[strAt], names.data(), names.size());
    std::memcpy(&bytes[shAt], sections, sizeof sections);
    if (bytes.size() < padTo) bytes.append(padTo - bytes.size(), pad);
    return bytes;
}

// A plug-in's exports.
inline std::string FakePlugin(size_t padTo = 0, char pad = 'P')
{
    return FakeSharedObject({"InitPlugin", "ClosePlugin"}, padTo, pad);
}
