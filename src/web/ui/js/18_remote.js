// Remote door commands and the rooms view.
// Its screens come with their feature; until then the page shows the view frames.
