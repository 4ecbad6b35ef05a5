// A script that fails: the program must end with its text and exit status 1.
xqUi.run(async () => {
  throw new Error("the control was not there on purpose");
});
