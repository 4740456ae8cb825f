// A program that does nothing until it is ended, as a product's host program runs on once started.
// Tests install it under the host program's name: being a program of its own, not a script run by a
// shell, a search by that name finds it.
#include <unistd.h>

int main() {
    for (;;) pause();
}
