// The type faces ship with the front end, so the page draws in them offline and asks no font
// service for anything. Weights are the ones the views use. Geist Sans, the theme's first sans
// face, is not among them: it is drawn only where the system has it.
import '@fontsource/dm-sans/400.css';
import '@fontsource/dm-sans/500.css';
import '@fontsource/dm-sans/600.css';
import '@fontsource/dm-sans/700.css';
import '@fontsource/jetbrains-mono/400.css';
import '@fontsource/jetbrains-mono/500.css';
