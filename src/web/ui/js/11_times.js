// Time zones 1 to 63 and their editor.
// Its screens come with their feature; until then the page shows the view frames.
