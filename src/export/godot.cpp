// sheet.tres: the atlas as Godot's SpriteFrames resource, in the text format both Godot 3
// and Godot 4 load (format 2, the sheets by paths beside the resource). No node is written:
// the resource plays on an AnimatedSprite as it comes.
#include "export.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// A number as Godot's text resources write a real: 10.0, 0.5, 12.5 ...
std::string real(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    std::string s = text;
    if (s.find('.') == std::string::npos && s.find('e') == std::string::npos) {
        s += ".0";
    }
    return s;
}

std::string quoted(const std::string& text) {
    // the sprite's and the sheets' names, quoted as Godot's strings are
    std::string q = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            q += '\\';
        }
        q += c;
    }
    return q + "\"";
}

}  // namespace

std::string atlas_godot(const atlas_plan& plan, const std::vector<int64_t>& numbers, const sprite_shape& shape,
                        const std::string& sprite, int delay) {
    // Each frame is the region of its sheet with a transparent margin that makes the
    // sprite's origin the texture's centre: an AnimatedSprite, centred as it is by
    // default and with no offset, draws the origin on its position. The texture is
    // 2 half_w x 2 half_h, so the centre falls on a whole pixel.
    const int64_t ox = shape.known ? shape.origin_x : 0, oy = shape.known ? shape.origin_y : 0;
    const int64_t half_w = std::max<int64_t>(ox, plan.cell_width - ox);
    const int64_t half_h = std::max<int64_t>(oy, plan.cell_height - oy);
    const std::size_t sheets = plan.sheets.size();
    std::string text = "[gd_resource type=\"SpriteFrames\" load_steps=" +
                       std::to_string(sheets + plan.places.size() + 1) + " format=2]\n\n";
    for (std::size_t s = 0; s < sheets; ++s) {
        text += "[ext_resource path=" + quoted(atlas_sheet_name(plan, s, "png")) + " type=\"Texture\" id=" +
                std::to_string(s + 1) + "]\n";
    }
    for (std::size_t f = 0; f < plan.places.size(); ++f) {
        const atlas_place& p = plan.places[f];
        text += "\n[sub_resource type=\"AtlasTexture\" id=" + std::to_string(f + 1) + "]\n";
        text += "atlas = ExtResource( " + std::to_string(p.sheet + 1) + " )\n";
        text += "region = Rect2( " + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.w) +
                ", " + std::to_string(p.h) + " )\n";
        text += "margin = Rect2( " + std::to_string(p.src_x - ox + half_w) + ", " + std::to_string(p.src_y - oy + half_h) +
                ", " + std::to_string(2 * half_w - p.w) + ", " + std::to_string(2 * half_h - p.h) + " )\n";
        // a filtered frame samples its own pixels only
        text += "filter_clip = true\n";
    }
    text += "\n[resource]\nanimations = [ ";
    bool first_animation = true;
    for (std::size_t f = 0; f < plan.places.size();) {
        const int64_t direction = shape.known && shape.frames_per_direction > 0 ? numbers[f] / shape.frames_per_direction : 0;
        text += first_animation ? "{\n" : ", {\n";
        first_animation = false;
        text += "\"frames\": [ ";
        bool first = true;
        for (; f < plan.places.size() &&
               (shape.known && shape.frames_per_direction > 0 ? numbers[f] / shape.frames_per_direction : 0) == direction;
             ++f) {
            text += (first ? "SubResource( " : ", SubResource( ") + std::to_string(f + 1) + " )";
            first = false;
        }
        text += " ],\n\"loop\": true,\n\"name\": " + quoted(atlas_animation_name(sprite, direction, shape)) +
                ",\n\"speed\": " + real(100.0 / delay) + "\n}";
    }
    text += " ]\n";
    return text;
}
