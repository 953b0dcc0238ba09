/*
 * Reads property text line by line into an ordered map, consuming the view from the front.
 */
#include "runtimes/systemctl_show.hpp"

#include "core/text/trim_space.hpp"

namespace tamrel::runtimes {

std::map<std::string, std::string, std::less<>> parseSystemctlShow(std::string_view output) {
    std::map<std::string, std::string, std::less<>> props;
    while (!output.empty()) {
        size_t end = output.find('\n');
        std::string_view line = text::trimSpace(output.substr(0, end));
        // The last line may lack a newline: npos + 1 wraps to 0, so substr would return the same
        // text and the loop would never end.
        output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        props.insert_or_assign(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    return props;
}

}  // namespace tamrel::runtimes
