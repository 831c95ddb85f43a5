#pragma once
// Table-driven escaping of XML attribute values (mode 1: & " ' <) and texts
// (mode 2: & <); each character of the table becomes "&" and its entity name.
class EntityEscaper {
public:
    explicit EntityEscaper(int mode);
    // Units that escape(source) writes, the finishing zero not counted.
    int length(const char16_t* source) const;
    // Writes source escaped into destination (room measured by length() + 1),
    // finishes it with a zero and returns destination.
    char16_t* escape(char16_t* destination, const char16_t* source) const;
    int mode() const { return mode_; }

    struct Entry {
        char16_t character;
        const char16_t* entity;  // ends with ";"
        int entityLength;
    };

private:
    const Entry* find(char16_t c) const;

    int mode_;
    const Entry* table_;
    int entries_;
};
