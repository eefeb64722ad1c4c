/* The start-up peer: SDL's video started and one 640x480 window opened with a software
   surface, filled and shown, then the end. */
#include <SDL.h>

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    /* The window's surface in memory, as the runtime's own: without the hint SDL draws it
       through an OpenGL renderer and loads the GL driver. */
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window *w = SDL_CreateWindow("peer", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 480, 0);
    if (!w) return 1;
    SDL_Surface *s = SDL_GetWindowSurface(w);
    if (!s || SDL_FillRect(s, NULL, SDL_MapRGB(s->format, 0, 0, 0)) != 0 || SDL_UpdateWindowSurface(w) != 0) return 1;
    SDL_DestroyWindow(w);
    SDL_Quit();
    return 0;
}
