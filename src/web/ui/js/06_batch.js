// Batch changes of people: delete with undo, HR and access in bulk, copying a person.
// Its screens come with their feature; until then the page shows the view frames.
