// Stands in for the host program in whole rollouts: started without arguments, it runs until it is
// ended, as the real one does. It ends by itself after a while all the same, so that a test that
// died before it could end it does not leave it running for good.
#include <unistd.h>

int main() {
    alarm(15 * 60);
    for (;;) pause();
}
