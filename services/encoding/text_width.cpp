#include "encoding/text_width.h"

#include <array>

namespace grn::encoding {
namespace {

constexpr float kOtherWidth = 6.3f;  // control characters and bytes above 126
constexpr unsigned char kFirstPrintable = ' ';

// The menu font's widths of the printable characters, from the blank to "~".
constexpr std::array<float, 95> kPrintableWidths{
    // blank ! " # $ % & ' ( ) * + , - . /
    6.3f, 2.5f, 5.0f, 6.3f, 5.6f, 5.5f, 8.1f, 6.3f, 3.8f, 3.8f, 6.3f, 8.8f, 3.1f, 3.8f, 2.5f, 5.0f,
    // 0 1 2 3 4 5 6 7 8 9 : ; < = > ?
    6.3f, 4.4f, 6.3f, 5.7f, 6.9f, 5.6f, 6.3f, 5.7f, 6.3f, 6.3f, 3.1f, 6.3f, 8.2f, 8.8f, 8.2f, 5.0f,
    // @ A B C D E F G H I J K L M N O
    9.4f, 6.9f, 6.3f, 6.3f, 6.9f, 5.0f, 5.0f, 6.9f, 6.9f, 3.8f, 4.4f, 6.9f, 5.6f, 8.8f, 6.9f, 6.9f,
    // P Q R S T U V W X Y Z [ \ ] ^ _
    6.3f, 7.5f, 6.3f, 5.7f, 6.3f, 6.3f, 6.9f, 10.0f, 6.9f, 6.9f, 6.3f, 3.1f, 5.6f, 3.1f, 8.2f, 8.1f,
    // ` a b c d e f g h i j k l m n o
    3.1f, 6.3f, 6.3f, 5.0f, 6.3f, 6.3f, 5.0f, 6.3f, 6.3f, 3.1f, 3.8f, 6.3f, 3.1f, 9.4f, 6.3f, 6.3f,
    // p q r s t u v w x y z { | } ~
    6.3f, 5.7f, 4.4f, 4.4f, 4.4f, 6.3f, 6.3f, 7.2f, 6.3f, 6.3f, 5.7f, 4.4f, 6.3f, 4.4f, 6.3f,
};

constexpr int kMaxCharacters = 256;

}  // namespace

float menu_font_width(unsigned char c) {
    const unsigned index = static_cast<unsigned>(c - kFirstPrintable);
    return index < kPrintableWidths.size() ? kPrintableWidths[index] : kOtherWidth;
}

std::string trim_to_width(const char* text, float max_width) {
    std::string out;
    float sum = 0.0f;
    for (int i = 0; i < kMaxCharacters && sum < max_width && text[i] != '\0'; ++i) {
        out += text[i];
        sum += menu_font_width(static_cast<unsigned char>(text[i]));
    }
    if (sum >= max_width) out = out.size() >= 2 ? out.substr(0, out.size() - 2) + ".." : "..";
    return out;
}

}  // namespace grn::encoding
